// The hidden main window on the running UI thread: tray icon and menu, system menu and close, the
// configuration sheet's openings and closings, RestrictGUI, timer 1 and messages of other processes.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "HostTestSupport.h"
#include "foundation/MessageBoxService.h"
#include "host/KelvWnd.h"
#include "host/SendRecords.h"
#include "platform/dialogs.h"
#include "platform/text.h"
#include "tests/interface/kernel.h"
#include "tests/interface/menus.h"
#include "tests/interface/messages.h"
#include "tests/interface/msgbox.h"
#include "tests/interface/shell.h"
#include "tests/interface/sids.h"

namespace {

using kv::test::HostFixture;
using kv::test::WaitUntil;

// A configuration sheet that only counts: made, destroyed, and the page it was opened on.
struct SheetLog {
    std::mutex lock;
    int created = 0;
    int destroyed = 0;
    int lastPage = -1;
    int activePage = 0;  // what the sheet reports as shown
    bool closeAtOnce = false;  // posts its own close (wParam 2) to the parent, as Cancel does
};
SheetLog g_sheets;

class FakeSheet : public IConfigurationSheet {
public:
    ~FakeSheet() override {
        std::lock_guard<std::mutex> guard(g_sheets.lock);
        ++g_sheets.destroyed;
    }
    HWND GetSafeHwnd() override { return nullptr; }
    int GetActiveIndex() override {
        std::lock_guard<std::mutex> guard(g_sheets.lock);
        return g_sheets.activePage;
    }
};

std::unique_ptr<IConfigurationSheet> MakeFakeSheet(const std::u16string& /*title*/, HWND parent, int page) {
    bool closeAtOnce = false;
    {
        std::lock_guard<std::mutex> guard(g_sheets.lock);
        ++g_sheets.created;
        g_sheets.lastPage = page;
        closeAtOnce = g_sheets.closeAtOnce;
    }
    if (closeAtOnce) PostMessageW(parent, KV_WM_SHEET_CLOSED, 2, 0);
    return std::make_unique<FakeSheet>();
}

int SheetsCreated() {
    std::lock_guard<std::mutex> guard(g_sheets.lock);
    return g_sheets.created;
}
int SheetsDestroyed() {
    std::lock_guard<std::mutex> guard(g_sheets.lock);
    return g_sheets.destroyed;
}

bool BoxShown(const std::u16string& text) {
    for (const auto& box : kv::platform::MessageBoxLog())
        if (box.text == text) return true;
    return false;
}

class HostWindowTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        std::lock_guard<std::mutex> guard(g_sheets.lock);
        g_sheets.created = g_sheets.destroyed = 0;
        g_sheets.lastPage = -1;
        g_sheets.activePage = 0;
        g_sheets.closeAtOnce = false;
    }
    // Posts to the window and waits until the UI thread has handled everything posted so far.
    void PostAndSettle(UINT message, WPARAM wParam, LPARAM lParam) {
        ASSERT_TRUE(PostMessageW(MainWindow(), message, wParam, lParam));
        Settle();
    }
    // Waits until the UI thread has handled every message posted before: the open of a marker
    // connection, posted behind them, is handled in order.
    void Settle() {
        const KV_CONNECTION_ID marker = m_nextMarker++;
        ASSERT_TRUE(PostMessageW(MainWindow(), KV_WM_OPEN_CONNECTION, 0, static_cast<LPARAM>(marker)));
        ASSERT_TRUE(WaitUntil([&] { return TheAppImp()->FindConnection(marker) != nullptr; }));
    }
    KV_CONNECTION_ID m_nextMarker = 100000;
};

TEST_F(HostWindowTest, TrayIconCarriesTheTipAndComesBackAfterTheShellRestarts) {
    ASSERT_EQ(InitializeDLL(1), 1);
    auto icons = kv::platform::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, MainWindow());
    EXPECT_EQ(icons[0].callbackMessage, KV_WM_TRAYICON);
    EXPECT_EQ(icons[0].tip, u"Kelvane Client VC");
    kv::platform::RestartTaskbar();
    ASSERT_TRUE(WaitUntil([] { return kv::platform::TrayIcons().size() == 1; }));
    EXPECT_EQ(kv::platform::TrayIcons()[0].tip, u"Kelvane Client");
    ASSERT_EQ(FinalizeDLL(), 1);
    EXPECT_TRUE(kv::platform::TrayIcons().empty());
}

TEST_F(HostWindowTest, WithoutTaskbarTheModuleStillStarts) {
    kv::platform::SetTaskbarPresent(false);
    EXPECT_EQ(InitializeDLL(1), 1);
    EXPECT_TRUE(kv::platform::TrayIcons().empty());
}

TEST_F(HostWindowTest, TrayMenuShowsExactlyConfigureReloadAndAbout) {
    ASSERT_EQ(InitializeDLL(1), 1);
    const size_t liveMenus = kv::platform::LiveMenuCount();  // the window's system menu among them
    kv::platform::QueueMenuAnswer(0);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_RBUTTONUP);
    const auto tracked = kv::platform::TrackedMenus();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].owner, MainWindow());
    const auto& items = tracked[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, u"Confi&gure");
    EXPECT_EQ(items[0].id, KV_ID_TRAY_CONFIGURE);
    EXPECT_TRUE(items[0].isDefault);
    EXPECT_EQ(items[1].text, u"&Reload Printers");
    EXPECT_FALSE(items[1].isDefault);
    EXPECT_EQ(items[2].text, u"&About");
    EXPECT_EQ(kv::platform::LiveMenuCount(), liveMenus);  // the loaded menu was destroyed
}

TEST_F(HostWindowTest, TrayMenuReloadRebuildsThePrinterListInPlace) {
    ASSERT_EQ(InitializeDLL(1), 1);
    CPrinterList* list = TheAppImp()->GetPrinterList();
    kv::platform::QueueMenuAnswer(KV_ID_TRAY_RELOAD);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_RBUTTONUP);
    Settle();
    EXPECT_EQ(TheAppImp()->GetPrinterList(), list);
    EXPECT_TRUE(TheApp()->IsReady());
}

TEST_F(HostWindowTest, TrayMenuAboutShowsOneModelessAboutBox) {
    ASSERT_EQ(InitializeDLL(1), 1);
    kv::platform::QueueMenuAnswer(KV_ID_TRAY_ABOUT);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_RBUTTONUP);
    Settle();  // the menu's WM_COMMAND was posted behind it
    HWND about = FindWindowW(nullptr, u"About Kelvane Client");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(IsWindowVisible(about));
    EXPECT_EQ(GetFocus(), GetDlgItem(about, IDOK));
    kv::platform::QueueMenuAnswer(KV_ID_TRAY_ABOUT);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_RBUTTONUP);
    Settle();
    EXPECT_EQ(FindWindowExW(nullptr, about, nullptr, u"About Kelvane Client"), nullptr);  // kept, not made again
}

TEST_F(HostWindowTest, SystemMenuOffersConfigurationAndAboutButCloseIsRefused) {
    ASSERT_EQ(InitializeDLL(1), 1);
    const auto items = kv::platform::DescribeMenu(GetSystemMenu(MainWindow(), FALSE));
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 3].flags & MF_SEPARATOR, MF_SEPARATOR);
    EXPECT_EQ(items[items.size() - 2].text, u"Configuration");
    EXPECT_EQ(items[items.size() - 2].id, KV_SC_CONFIGURATION);
    EXPECT_EQ(items[items.size() - 1].text, u"About...");
    EXPECT_EQ(items[items.size() - 1].id, KV_ID_APP_ABOUT);

    PostAndSettle(WM_SYSCOMMAND, SC_CLOSE, 0);
    const auto boxes = kv::platform::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Operation is not allowed.");
    EXPECT_EQ(boxes[0].caption, u"Kelvane Client");
    EXPECT_EQ(boxes[0].owner, MainWindow());
    EXPECT_TRUE(IsWindow(MainWindow()));
    EXPECT_TRUE(TheApp()->IsReady());
}

TEST_F(HostWindowTest, LowerFoldersBoxesAreOwnedByTheHiddenWindow) {
    ASSERT_EQ(InitializeDLL(1), 1);
    ::KVMessageBox(u"from below", MB_OK);
    const auto boxes = kv::platform::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, MainWindow());
    EXPECT_EQ(boxes[0].caption, u"Kelvane Client");
}

TEST_F(HostWindowTest, SheetOpensOnceAndIsRebuiltOnItsPage) {
    SetConfigurationSheetFactory(&MakeFakeSheet);
    ASSERT_EQ(InitializeDLL(1), 1);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
    PostAndSettle(WM_SYSCOMMAND, KV_SC_CONFIGURATION, 0);
    EXPECT_EQ(SheetsCreated(), 1);
    {
        std::lock_guard<std::mutex> guard(g_sheets.lock);
        g_sheets.activePage = 2;
    }
    PostAndSettle(KV_WM_SHEET_REBUILD, 0, 0);
    EXPECT_EQ(SheetsCreated(), 2);
    EXPECT_EQ(SheetsDestroyed(), 1);
    EXPECT_EQ(g_sheets.lastPage, 2);
    PostAndSettle(KV_WM_SHEET_CLOSED, 2, 0);
    EXPECT_EQ(SheetsDestroyed(), 2);
    EXPECT_TRUE(kv::platform::MessageBoxLog().empty());
    PostAndSettle(KV_WM_SHEET_REBUILD, 0, 0);  // without a sheet: nothing
    EXPECT_EQ(SheetsCreated(), 2);
}

TEST_F(HostWindowTest, ClosingTheSheetWithOkSavesTheConfiguration) {
    SetConfigurationSheetFactory(&MakeFakeSheet);
    ASSERT_EQ(InitializeDLL(1), 1);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
    PostAndSettle(KV_WM_SHEET_CLOSED, 1, 0);
    EXPECT_EQ(SheetsDestroyed(), 1);
    EXPECT_FALSE(BoxShown(u"Could not write configuration."));
}

TEST_F(HostWindowTest, RestrictGuiKeepsEveryWayToTheSheetToAdministrators) {
    kv::test::SetMachineValue(u"RestrictGUI", 1);
    SetConfigurationSheetFactory(&MakeFakeSheet);
    ASSERT_EQ(InitializeDLL(1), 1);
    EXPECT_TRUE(kv::platform::TrayIcons().empty());  // no tray icon for such users
    PostAndSettle(WM_SYSCOMMAND, KV_SC_CONFIGURATION, 0);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
    kv::platform::QueueMenuAnswer(KV_ID_TRAY_CONFIGURE);
    PostAndSettle(KV_WM_TRAYICON, 0, WM_RBUTTONUP);
    Settle();
    EXPECT_EQ(SheetsCreated(), 0);
    EXPECT_EQ(kv::platform::MessageBoxLog().size(), 3u);
    EXPECT_TRUE(BoxShown(u"Operation is not allowed."));

    kv::platform::SetProcessTokenAdministratorForTesting(true);
    PostAndSettle(WM_SYSCOMMAND, KV_SC_CONFIGURATION, 0);
    EXPECT_EQ(SheetsCreated(), 1);
}

// Timer 1 on the injected clock. The wall clock stands still at one second: so it looks to a
// timer whose interval is a multiple of 5 s, and both kinds of upkeep must still run.
struct ClockState {
    std::atomic<ULONGLONG> ticks{1000000};
    std::atomic<WORD> second{0};
};
ClockState g_clock;

class CountingFilePrinters : public IFilePrinterWork {
public:
    void DeleteTempFiles() override { ++deletes; }
    void ProcessPrintList() override { ++processed; }
    void FlushPrintList() override {}
    std::atomic<int> deletes{0};
    std::atomic<int> processed{0};
};

TEST_F(HostWindowTest, TimerOneCleansUpEveryFifthTickAndPrintsOnTheOthersWhateverTheClockSays) {
    kv::platform::Clock clock;
    clock.ticks = [] { return g_clock.ticks.load(); };
    clock.localTime = [] {
        SYSTEMTIME now{};
        now.wYear = 2026;
        now.wMonth = 12;
        now.wDay = 27;
        now.wSecond = g_clock.second.load();
        return now;
    };
    kv::platform::SetClockForTesting(&clock);
    for (const WORD second : {WORD{10}, WORD{11}}) {
        SCOPED_TRACE(second);
        g_clock.second = second;
        CountingFilePrinters work;
        SetFilePrinterWork(&work);
        ASSERT_EQ(InitializeDLL(1), 1);
        std::vector<char> kinds;  // 'd' clean-up, 'p' print, one per tick
        for (int tick = 0; tick < 10; ++tick) {
            const int deletesBefore = work.deletes.load(), processedBefore = work.processed.load();
            g_clock.ticks += 1000;  // one TrashInterval (1 s by default)
            kv::platform::WakeMessageQueuesForTesting();
            ASSERT_TRUE(WaitUntil([&] {
                return work.deletes.load() + work.processed.load() > deletesBefore + processedBefore;
            })) << tick;
            kinds.push_back(work.deletes.load() > deletesBefore ? 'd' : 'p');
        }
        EXPECT_EQ(std::string(kinds.begin(), kinds.end()), "ppppdppppd");
        ASSERT_EQ(FinalizeDLL(), 1);
    }
}

// Another process posts the connection messages: they carry integers only and are never acted on.
TEST_F(HostWindowTest, ConnectionMessagesFromAnotherProcessAreIgnored) {
    ASSERT_EQ(InitializeDLL(1), 1);
    const char* binary = std::getenv("KV_TEST_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const std::string child = std::string(binary) + "/tests/support/kv_window_child";
    const std::string prefix = "KV_STATE_DIR='" + m_dir + "' '" + child + "' post KelvaneClientHiddenFrame '.marlo Client [Hidden]' ";
    for (const char* args : {"1089 0 5", "1090 0 1", "1091 1 1", "1025 18 4096"}) {  // 0x441, 0x442, 0x443, 0x401
        const std::string command = prefix + args + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The child's posts arrived before its command returned; the marker comes behind them.
    Settle();
    EXPECT_EQ(TheAppImp()->FindConnection(5), nullptr);  // no connection was opened for the stranger
    // The prepared object of ID 1 was not disconnected or fed: a local open still works normally.
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(OpenDLLEx(&id), 1);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(ReadBytes(id, 1), std::vector<BYTE>{0x00});
}

// The data message names its bytes by a key of this process's table: a value that is no such key (a
// stale one, or an address) is dropped without being followed.
TEST_F(HostWindowTest, DataMessagesWithoutAKnownRecordAreDropped) {
    ASSERT_EQ(InitializeDLL(1), 1);
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(OpenDLLEx(&id), 1);
    ASSERT_EQ(ReadBytes(id, 1), std::vector<BYTE>{0x00});
    static BYTE notARecord[16] = {};
    ASSERT_TRUE(PostMessageW(MainWindow(), KV_WM_CONNECTION_DATA, id, reinterpret_cast<LPARAM>(notARecord)));
    ASSERT_TRUE(PostMessageW(MainWindow(), KV_WM_CONNECTION_DATA, id, 0));
    ASSERT_TRUE(PostMessageW(MainWindow(), KV_WM_CONNECTION_DATA, id, 0x7FFFFFF0));
    Settle();
    BYTE buffer[8];
    uint32_t got = 9;
    ASSERT_EQ(ReceiveDLLEx(id, buffer, sizeof(buffer), &got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(kv::host::SendRecordCount(), 0u);
}

TEST_F(HostWindowTest, SetupWithRunningDoesNothingAfterTheStart) {
    SetConfigurationSheetFactory(&MakeFakeSheet);
    KVCSetupW(nullptr, nullptr, u"  RUNNING \t", 1);
    ASSERT_TRUE(TheApp()->IsReady());  // started on this thread and left running, as documented
    EXPECT_EQ(SheetsCreated(), 0);
    // A UI thread started beside it is refused and tears nothing of it down.
    HWND window = MainWindow();
    EXPECT_EQ(InitializeDLL(1), 0);
    EXPECT_EQ(FinalizeDLL(), 1);
    EXPECT_EQ(MainWindow(), window);
    EXPECT_TRUE(IsWindow(window));
    TheApp()->StopApplication();
    EXPECT_FALSE(TheApp()->IsReady());
}

TEST_F(HostWindowTest, SetupWithAnEmptyLineShowsTheSheetUntilItCloses) {
    SetConfigurationSheetFactory(&MakeFakeSheet);
    {
        std::lock_guard<std::mutex> guard(g_sheets.lock);
        g_sheets.closeAtOnce = true;
    }
    KVCSetup(nullptr, nullptr, "", 1);
    ASSERT_TRUE(TheApp()->IsReady());
    EXPECT_NE(TheAppImp()->GetPrinterList(), nullptr);
    EXPECT_EQ(SheetsCreated(), 1);
    EXPECT_EQ(SheetsDestroyed(), 1);  // the loop ended after the sheet's close
    TheApp()->StopApplication();
    TheAppImp()->DeletePrinterList();
}

TEST_F(HostWindowTest, SetupIsRefusedToRestrictedUsers) {
    kv::test::SetMachineValue(u"RestrictGUI", 1);
    SetConfigurationSheetFactory(&MakeFakeSheet);
    KVCSetupW(nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(SheetsCreated(), 0);
    const auto boxes = kv::platform::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Operation is not allowed.");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    TheApp()->StopApplication();
}

TEST_F(HostWindowTest, SetupWithAnotherLineGivesUpThisWindowsTitle) {
    KVCSetupW(nullptr, nullptr, u"open", 1);
    WCHAR title[128] = {};
    GetWindowTextW(TheApp()->GetMainWindowHandle(), title, 128);
    EXPECT_EQ(std::u16string(title), u".marlo Client [Hidden]_");
    TheApp()->StopApplication();
}

}  // namespace
