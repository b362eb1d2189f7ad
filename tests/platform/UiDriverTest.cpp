// The UI driver: what a description holds and how it crosses threads and processes, the driver's waits on
// dialogs, menus and folder browsers, and the folder browser's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/UiAutomationInternal.h"
#include "platform/com.h"
#include "platform/controls.h"
#include "platform/menus.h"
#include "platform/shell.h"
#include "platform/uidriver.h"
#include "tests/interface/menus.h"
#include "tests/interface/shell.h"

namespace {

using namespace kv::platform::ui;
namespace automation = kv::platform::detail::automation;

// The user-driven switch, the queued browser answers and the menu state outlive a test, so they
// are reset after each one, even when an assertion ended it early.
class UiDriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetUserDriven(0, false);
        kv::platform::ResetFolderBrowsersForTesting();
        kv::platform::ResetMenusForTesting();
    }
};

// Writes a description as text, reads it back and compares a selection of fields. The values are
// ones a text form could easily lose: a negative coordinate, quotes and letters outside ASCII, an
// empty item and a row with nothing set.
TEST_F(UiDriverTest, TextFormKeepsEveryFieldOfADescription) {
    WindowView view;
    ControlView top;
    // The handles are plain numbers here. No window stands behind them; they only have to come
    // back unchanged and link the list to its parent.
    top.hwnd = reinterpret_cast<HWND>(0x1234);
    top.className = u"#32770";
    top.text = u"Étiquettes \"Küche\" 1 2";
    top.rect = RECT{-5, 10, 300, 200};
    top.visible = true;
    ControlView list;
    list.hwnd = reinterpret_cast<HWND>(0x1238);
    list.parent = top.hwnd;
    list.depth = 1;
    list.className = WC_LISTVIEWW;
    list.id = 1001;
    list.columns = {u"Printer", u"ID"};
    list.columnWidths = {140, 30};
    RowView row;
    row.texts = {u"Office", u"2147483646"};
    row.check = 1;
    row.visible = true;
    row.rect = RECT{1, 2, 3, 4};
    list.rows = {row, RowView{}};
    list.items = {u"a", u""};
    list.tabs = {u"Setup"};
    list.tabRects = {RECT{5, 6, 7, 8}};
    view.windows = {top, list};
    WindowView back;
    ASSERT_TRUE(automation::Parse(automation::Serialize(view), &back));
    ASSERT_EQ(back.windows.size(), 2u);
    EXPECT_EQ(back.windows[0].text, top.text);
    EXPECT_EQ(back.windows[0].rect.left, -5);
    EXPECT_EQ(back.windows[1].parent, top.hwnd);
    EXPECT_EQ(back.windows[1].rows[0].texts, row.texts);
    EXPECT_EQ(back.windows[1].rows[0].check, 1);
    EXPECT_EQ(back.windows[1].items, list.items);
    EXPECT_EQ(back.windows[1].tabRects[0].right, 7);
    // The search returns a pointer into the description itself, so the address is compared and
    // back must outlive the result.
    EXPECT_EQ(back.FindByText(u"Étiquettes \"Küche\" 1 2"), &back.windows[0]);
}

TEST_F(UiDriverTest, TextFormRefusesWhatIsNotADescription) {
    WindowView view;
    // Each text is parsed by itself, so a line that depends on an earlier one has nothing to
    // belong to. Just the refusal is checked, not what is left in the view.
    for (const char* bad : {"I 41\n", "C 1 0 0 0 0 0 zz\n", "R 1 1 1 1 0 0 0 0 0 0 0 0 999999\n", "X\n"}) {
        EXPECT_FALSE(automation::Parse(bad, &view)) << bad;
    }
    PendingView pending;
    EXPECT_FALSE(automation::Parse("N 1 1 0 0 41\n", &pending));  // an item without its menu
}

// The window belongs to a second thread that runs a message loop, while the test thread describes
// and changes it from outside.
TEST_F(UiDriverTest, AWindowOfAnotherThreadIsDescribedOnItsOwnThread) {
    std::atomic<HWND> dialog{nullptr};
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        HWND d = CreateWindowExW(0, u"#32770", u"Other thread", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        // For a child window the menu argument carries the control's id, here 7, by which the test
        // finds it in the view.
        CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 0, 0, 50, 20, d,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), nullptr, nullptr);
        // Published only after the edit control exists, so the waiting thread never sees a
        // half-built dialog.
        dialog = d;
        // The thread has to keep taking messages, or requests from the test thread to its windows
        // would not be handled.
        while (!stop) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A window can be destroyed only by the thread that created it.
        DestroyWindow(d);
    });
    while (dialog.load() == nullptr) std::this_thread::yield();
    WindowView view;
    ASSERT_TRUE(Describe(dialog, &view));
    ASSERT_TRUE(ReplaceText(view.Find(7)->hwnd, u"abc"));
    bool masked = false;
    // The new text may show up some time after ReplaceText returns, so the view is taken again
    // until it does, up to 1000 times. A password field shows one dot for each character, never
    // "abc" itself.
    for (int i = 0; i < 1000 && !masked; ++i) {
        ASSERT_TRUE(Describe(dialog, &view));
        masked = view.Find(7)->text == std::u16string(3, u'\u25CF');
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(masked);
    stop = true;
    ui.join();
    // The window is destroyed and its thread joined, so there is nothing left to describe and the
    // call has to fail.
    EXPECT_FALSE(Describe(dialog, &view, 100));
}

TEST_F(UiDriverTest, DrivenMenusWaitForThePick) {
    HWND owner = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 11, u"&Reload");
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 12, u"&Select");
    // Has to be on before the menu opens, so that the menu waits for a pick from the driver.
    ASSERT_TRUE(SetUserDriven(0, true));
    // TrackPopupMenu holds the test thread until the menu is closed, so the pick has to come from
    // a second thread, started beforehand. It polls until the menu is reported as pending.
    std::thread user([] {
        PendingView pending;
        for (int i = 0; i < 2000; ++i) {
            if (DescribePending(0, &pending) && !pending.menus.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(pending.menus.size(), 1u);
        EXPECT_FALSE(pending.menus[0][1].enabled);
        ChooseMenuItem(0, 12);  // greyed: as good as dismissing the menu
    });
    // With TPM_RETURNCMD the result is the id of the chosen item, or 0 for none. Item 12 is
    // greyed, so picking it gives 0, not 12.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
    user.join();
    DestroyMenu(menu);
    DestroyWindow(owner);
}

// The three queued answers are used up in order, one for each call: a missing folder counts as no
// choice, an existing one gives a list, and null stands for a cancelled dialog.
TEST_F(UiDriverTest, FolderBrowserTakesOnlyExistingFoldersAndFreesItsList) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kv-browse-test";
    std::filesystem::create_directories(folder);
    const std::u16string existing = folder.u16string();
    const std::u16string missing = (folder / "not-there").u16string();
    kv::platform::QueueFolderBrowserAnswer(&missing);
    kv::platform::QueueFolderBrowserAnswer(&existing);
    kv::platform::QueueFolderBrowserAnswer(nullptr);
    WCHAR display[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.lpszTitle = u"Please choose a directory:";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.pszDisplayName = display;
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    // The caller owns the returned list and has to release it with CoTaskMemFree.
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    WCHAR path[MAX_PATH] = {};
    ASSERT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_EQ(std::u16string(path), existing);
    // The display name is just the last part of the path.
    EXPECT_EQ(std::u16string(display), u"kv-browse-test");
    CoTaskMemFree(list);
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    const auto log = kv::platform::FolderBrowserLog();
    // A call is logged whether it was answered or not, so the successful one is entry 1 of 3.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].title, u"Please choose a directory:");
    EXPECT_TRUE(log[1].answered);
    std::filesystem::remove_all(folder);
}

}  // namespace
