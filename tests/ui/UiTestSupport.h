#pragma once
// The configuration user interface's tests: an application with a configuration record that is not read from
// the registry, a real printer list over the spooler stand-in's sample printers, and a UI that runs on the
// test's own thread, driven through the platform's UI driver and pumped like the module's message loop.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "platform/dialogs.h"
#include "platform/menus.h"
#include "platform/msgbox.h"
#include "platform/shell.h"
#include "platform/uidriver.h"
#include "printers/PrinterList.h"
#include "printers/PrinterListTestSupport.h"
#include "tests/interface/menus.h"
#include "tests/interface/msgbox.h"
#include "tests/interface/shell.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiResources.h"

namespace kv::test {

class FakeGuiApplication : public kv::config::IApplicationConfiguration, public kv::ui::IConfGuiApplication {
public:
    FakeGuiApplication() : m_configuration(FALSE) {
        m_configuration.UpdateFullValues([](FullConfigurationValues& v) {
            v.DefPrintState = 1;
            v.PrinterClasses = {u"PCL5", u"PS", u"TXT"};
        });
        kv::config::SetApplicationConfiguration(this);
        kv::ui::SetConfGuiApplication(this);
    }
    ~FakeGuiApplication() override {
        kv::ui::SetConfGuiApplication(nullptr);
        kv::config::SetApplicationConfiguration(nullptr);
        list.reset();
    }
    FakeGuiApplication(const FakeGuiApplication&) = delete;
    FakeGuiApplication& operator=(const FakeGuiApplication&) = delete;

    CFullConfiguration* GetConfiguration() override { return &m_configuration; }
    // Counts every time the configuration lock is first taken while this thread holds the printer list's lock:
    // the order the code must never take.
    void LockConfiguration() override {
        if (m_depth == 0 && list && list->GetLock().IsHeldByCurrentThread()) ++lockOrderViolations;
        m_lock.lock();
        ++m_depth;
    }
    void UnlockConfiguration() override {
        --m_depth;
        m_lock.unlock();
    }
    CPrinterList* GetPrinterList() override { return list.get(); }
    HWND GetMainWindow() override { return mainWindow; }
    BOOL IsAdmin() override { return admin ? TRUE : FALSE; }
    std::u16string GetTargetAddressText() override { return targetAddress; }
    void SetTargetAddressText(const std::u16string& text) override { targetAddress = text; }
    void SetTcpPort(DWORD port) override { tcpPort = port; }

    void Set(const std::function<void(ConfigurationValues&)>& change) { m_configuration.UpdateValues(change); }
    ConfigurationValues Values() const { return m_configuration.GetValues(); }
    // Whether another thread could take the configuration lock now (nobody holds it).
    bool LockIsFree() {
        bool free = false;
        std::thread([&] {
            free = m_lock.try_lock();
            if (free) m_lock.unlock();
        }).join();
        return free;
    }

    void CreateList() {
        list = std::make_unique<CPrinterList>();
        list->Initialize(nullptr, 0);
    }

    std::unique_ptr<CPrinterList> list;
    HWND mainWindow = nullptr;
    bool admin = true;
    std::u16string targetAddress;
    DWORD tcpPort = 4000;
    int lockOrderViolations = 0;

private:
    CFullConfiguration m_configuration;
    std::recursive_mutex m_lock;
    int m_depth = 0;
};

// The hidden main window's stand-in: it keeps the sheet's close requests (0x40A).
inline std::vector<WPARAM>& CloseRequests() {
    static std::vector<WPARAM> requests;
    return requests;
}
inline LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 0x40A) CloseRequests().push_back(wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

class ConfGuiTest : public PrinterListTestBase {
protected:
    void SetUp() override {
        kv::ui::RegisterConfGuiResources();
        kv::platform::ResetMessageBoxesForTesting();
        kv::platform::ResetMenusForTesting();
        kv::platform::ResetFolderBrowsersForTesting();
        kv::platform::SetModalDialogHandler({});
        app = std::make_unique<FakeGuiApplication>();
        app->CreateList();
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = OwnerProc;
            wc.lpszClassName = u"ConfGuiTestOwner";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        CloseRequests().clear();
        owner = CreateWindowExW(0, u"ConfGuiTestOwner", u"owner", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
        app->mainWindow = owner;
    }
    void TearDown() override {
        kv::platform::SetModalDialogHandler({});
        if (IsWindow(owner)) DestroyWindow(owner);
        Pump();
        app.reset();
        kv::platform::ResetMessageBoxesForTesting();
    }

    // Runs the thread's messages as the module's loop does (hooks, translation, dispatch) until none is left.
    static void Pump() {
        MSG msg;
        for (int idle = 0; idle < 2;) {
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                idle = 0;
                if (msg.message == WM_QUIT) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            } else {
                ++idle;
            }
        }
    }

    static kv::platform::ui::WindowView Describe(HWND window) {
        kv::platform::ui::WindowView view;
        EXPECT_TRUE(kv::platform::ui::Describe(window, &view));
        return view;
    }
    static const kv::platform::ui::ControlView& Control(const kv::platform::ui::WindowView& view, int id,
                                                        HWND parent = nullptr) {
        static const kv::platform::ui::ControlView none;
        const auto* found = view.Find(id, parent);
        EXPECT_NE(found, nullptr) << "control " << id;
        return found != nullptr ? *found : none;
    }
    static std::vector<std::u16string> BoxTexts() {
        std::vector<std::u16string> texts;
        for (const auto& box : kv::platform::MessageBoxLog()) texts.push_back(box.text);
        return texts;
    }
    // The last close request (0x40A) the owner got since the last call, with its wParam; 0 when none came.
    WPARAM TakeCloseRequest() {
        Pump();
        const WPARAM how = CloseRequests().empty() ? 0 : CloseRequests().back();
        CloseRequests().clear();
        return how;
    }

    std::unique_ptr<FakeGuiApplication> app;
    HWND owner = nullptr;
};

}  // namespace kv::test

#include "platform/propsheet.h"
#include "ui/ParameterProps.h"

namespace kv::test {

// The configuration sheet open over the test's owner window, with helpers to go to a page and to reach its
// controls.
class ConfSheetTest : public ConfGuiTest {
protected:
    void TearDown() override {
        sheet.reset();
        ConfGuiTest::TearDown();
    }
    void OpenSheet(UINT startPage = 0) {
        sheet = std::make_unique<CParameterProps>(u"Kelvane Client Windows", owner, 0);
        ASSERT_TRUE(sheet->CreateModeless());
        if (startPage != 0) sheet->SetActivePage(static_cast<int>(startPage));
        Pump();
    }
    HWND SheetWindow() const { return sheet->GetSafeHwnd(); }
    HWND CurrentPage() const {
        return reinterpret_cast<HWND>(SendMessageW(SheetWindow(), PSM_GETCURRENTPAGEHWND, 0, 0));
    }
    // Goes to a page as the user does: a click on its tab.
    void ShowPage(int index) {
        ASSERT_TRUE(kv::platform::ui::ClickTab(sheet->GetTabControl(), index));
        Pump();
        ASSERT_EQ(sheet->GetActiveIndex(), index);
    }
    HWND Item(int id) const { return GetDlgItem(CurrentPage(), id); }
    void PressOk() {
        kv::platform::ui::Click(GetDlgItem(SheetWindow(), IDOK));
        Pump();
    }

    std::unique_ptr<CParameterProps> sheet;
};

}  // namespace kv::test
