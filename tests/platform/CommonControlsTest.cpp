// The standard and common controls as a user and their parent see them: edits, combo boxes, the report-mode
// list view with its notifications, tab controls and tooltips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/input.h"
#include "platform/uidriver.h"

namespace {

using namespace kv::platform::ui;

// The parent of the controls under test: it records what the controls tell it and can refuse changes.
struct Parent {
    std::vector<std::pair<int, int>> commands;  // (control ID, notification code)
    // Copies, since the structure behind the notification belongs to the sender and need not
    // outlive the message.
    std::vector<NMLISTVIEW> changed;            // LVN_ITEMCHANGED, with the list's state at that moment
    std::vector<UINT> notifications;
    // The state image index of the changed row, 1 for unchecked and 2 for checked. Entries run
    // parallel to changed.
    std::vector<int> checkedWhenNotified;
    bool refuseChanges = false;
    bool refuseTabChange = false;
    WORD keyDown = 0;
    // The tooltip is handed a pointer into this string, so it has to live on after the
    // notification returns.
    std::u16string tipText = u"from the parent";
};
Parent g_parent;

// Answers the controls while they wait: the return value of a "changing" notification decides
// whether the change goes ahead, where TRUE refuses it. Every notification code is recorded first,
// refused ones included.
LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        g_parent.commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        g_parent.notifications.push_back(header->code);
        if (header->code == LVN_ITEMCHANGING) return g_parent.refuseChanges ? TRUE : FALSE;
        if (header->code == LVN_ITEMCHANGED) {
            // The cast holds only for this code; NMHDR is merely the first member of the larger
            // structure that each notification carries.
            const auto& change = *reinterpret_cast<NMLISTVIEW*>(lParam);
            g_parent.changed.push_back(change);
            // The list already holds the new state when it tells of it.
            g_parent.checkedWhenNotified.push_back(
                static_cast<int>(SendMessageW(header->hwndFrom, LVM_GETITEMSTATE, change.iItem, LVIS_STATEIMAGEMASK) >> 12));
        }
        if (header->code == LVN_KEYDOWN) g_parent.keyDown = reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey;
        if (header->code == TCN_SELCHANGING) return g_parent.refuseTabChange ? TRUE : FALSE;
        if (header->code == TTN_GETDISPINFOW) reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = g_parent.tipText.data();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Handles whatever is queued and returns once the queue is empty, without waiting. Tests call it
// between driving a control and checking the result, so that queued input has taken effect.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class CommonControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window procedure can reach only global state, so each test starts by clearing what
        // the previous one recorded.
        g_parent = Parent{};
        // A window class can be registered just once per process under a name. The static makes
        // the first test do it, and later ones reuse the result.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = ParentProc;
            wc.lpszClassName = u"CommonControlsTestParent";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        parent = CreateWindowExW(0, u"CommonControlsTestParent", u"parent", WS_POPUP | WS_VISIBLE, 100, 100, 600, 400,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    // Destroying the parent destroys its child controls too, so tests don't clean up after Make.
    void TearDown() override { DestroyWindow(parent); }

    // For a child window the menu argument carries the control ID, which comes back in WM_COMMAND
    // and is what WindowView::Find looks up.
    HWND Make(const char16_t* cls, DWORD style, int id, int x, int y, int cx, int cy, const char16_t* text = u"") {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    // Returns at most 255 characters, as the buffer also holds the terminating null.
    static std::u16string Text(HWND window) {
        WCHAR text[256] = {};
        GetWindowTextW(window, text, 256);
        return text;
    }
    HWND parent = nullptr;
};

TEST_F(CommonControlsTest, EditTakesTypingWithinItsLimitAndItsStyle) {
    HWND plain = Make(u"Edit", WS_BORDER, 1, 0, 0, 100, 20);
    // With a limit of 5, typing eight characters keeps the first five, and the parent is told by
    // EN_MAXTEXT.
    SendMessageW(plain, EM_LIMITTEXT, 5, 0);
    ReplaceText(plain, u"abcdefgh");
    Pump();
    EXPECT_EQ(Text(plain), u"abcde");
    EXPECT_NE(std::find(g_parent.commands.begin(), g_parent.commands.end(), std::make_pair(1, int(EN_MAXTEXT))),
              g_parent.commands.end());
    // Backspace turns abcde into abcd; Home and Delete then remove the a, leaving bcd.
    PressKey(plain, VK_BACK);
    PressKey(plain, VK_HOME);
    PressKey(plain, VK_DELETE);
    Pump();
    EXPECT_EQ(Text(plain), u"bcd");

    HWND digits = Make(u"Edit", ES_NUMBER, 2, 0, 30, 100, 20);
    // The style drops the letters one by one and keeps the digits around them, rather than
    // refusing the whole text.
    ReplaceText(digits, u"4a0b0");
    Pump();
    EXPECT_EQ(Text(digits), u"400");

    HWND readOnly = Make(u"Edit", ES_READONLY, 3, 0, 60, 100, 20, u"fixed");
    // The style stops the user's typing only; the text given at creation is still set.
    ReplaceText(readOnly, u"changed");
    Pump();
    EXPECT_EQ(Text(readOnly), u"fixed");
}

TEST_F(CommonControlsTest, PasswordEditShowsOnlyItsPasswordCharacters) {
    HWND password = Make(u"Edit", ES_PASSWORD | WS_BORDER, 1, 0, 0, 100, 20);
    ReplaceText(password, u"s3cret");
    Pump();
    EXPECT_EQ(Text(password), u"s3cret");  // its own thread may read it
    WindowView view;
    ASSERT_TRUE(Describe(parent, &view));
    // One bullet stands for each of the six characters, so a view taken from outside reveals the
    // length but not the text.
    EXPECT_EQ(view.Find(1)->text, std::u16string(6, u'\u25CF'));
    // Readers on other threads see the window's title, which never holds the password.
    std::u16string seen = u"?";
    // This thread sits in join and handles no messages meanwhile, so the read has to finish
    // without its help. The initial "?" shows that the empty result was really written.
    std::thread([&] { seen = Text(password); }).join();
    EXPECT_EQ(seen, u"");
}

TEST_F(CommonControlsTest, ComboBoxesSortPickAndTakeTypedText) {
    HWND sorted = Make(u"ComboBox", CBS_DROPDOWNLIST | CBS_SORT, 1, 0, 0, 150, 100);
    // CB_ADDSTRING puts each name at its sorted place, so the order of insertion differs on
    // purpose from the order expected below.
    for (const char16_t* name : {u"txt", u"PCL5", u"ps"}) SendMessageW(sorted, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    WindowView view;
    ASSERT_TRUE(Describe(sorted, &view));
    EXPECT_EQ(view.windows[0].items, (std::vector<std::u16string>{u"PCL5", u"ps", u"txt"}));
    RECT r{};
    GetWindowRect(sorted, &r);
    EXPECT_EQ(r.bottom - r.top, 21);  // the selection field; the list drops below it
    // Index 2 counts in the sorted list, where txt is last although it was added first. Choosing
    // as a user does also notifies the parent with CBN_SELCHANGE.
    ASSERT_TRUE(ChooseComboItem(sorted, 2));
    Pump();
    EXPECT_EQ(SendMessageW(sorted, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Text(sorted), u"txt");
    EXPECT_NE(std::find(g_parent.commands.begin(), g_parent.commands.end(), std::make_pair(1, int(CBN_SELCHANGE))),
              g_parent.commands.end());

    HWND unsorted = Make(u"ComboBox", CBS_DROPDOWN, 2, 0, 40, 150, 100);
    for (const char16_t* name : {u"txt", u"PCL5"}) SendMessageW(unsorted, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // CBS_DROPDOWN without CBS_SORT keeps the order of insertion, so index 1 is PCL5.
    SendMessageW(unsorted, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(Text(unsorted), u"PCL5");
    // Typing into the field: the text is the user's, no item of the list is selected.
    ReplaceText(unsorted, u"LABEL");
    Pump();
    EXPECT_EQ(Text(unsorted), u"LABEL");
    EXPECT_EQ(SendMessageW(unsorted, CB_GETCURSEL, 0, 0), CB_ERR);
    // A start of -1 searches from the first item. The match must be the whole text but ignores
    // case, so pcl5 finds PCL5 at index 1.
    EXPECT_EQ(SendMessageW(unsorted, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"pcl5")), 1);
}

TEST_F(CommonControlsTest, ListViewReportsChangesSynchronouslyAndTakesClicksAndKeys) {
    HWND list = Make(WC_LISTVIEWW, LVS_REPORT | WS_BORDER, 7, 0, 0, 300, 120);
    // A mask of 0 means that the given value replaces all the extended styles.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 200;
    column.pszText = const_cast<LPWSTR>(u"Printer");
    ASSERT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)), 0);
    for (const char16_t* name : {u"Office", u"Label", u"Floor 3"}) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = 99;  // past the end: appended
        item.pszText = const_cast<LPWSTR>(name);
        // The count is read before the insertion, so the rows get 1000, 1001 and 1002. The
        // parent's record can then show which row a notification was about.
        item.lParam = 1000 + SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // A check set by code is told to the parent before the call returns, with the new state in place.
    LVITEMW state{};
    // Only the bits in the mask change, so selection and focus stay as they are. Index 2 becomes 2
    // << 12, the checked box.
    state.stateMask = LVIS_STATEIMAGEMASK;
    state.state = INDEXTOSTATEIMAGEMASK(2);
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    // The record has been growing since SetUp, so a size of 1 also shows that inserting the three
    // rows reported no change. Nothing is pumped before this check, which proves that the call
    // itself told the parent.
    ASSERT_EQ(g_parent.changed.size(), 1u);
    EXPECT_EQ(g_parent.changed[0].iItem, 1);
    EXPECT_EQ(g_parent.changed[0].lParam, 1001);
    EXPECT_EQ(g_parent.checkedWhenNotified[0], 2);

    // A click on a row's check box toggles it; a parent that refuses keeps it as it is.
    ASSERT_TRUE(ClickListRow(list, 0, true));
    Pump();
    // Shifting the masked state right by 12 gives the image index again: the row went from 1 to 2.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK) >> 12, 2);
    // ParentProc now answers LVN_ITEMCHANGING with TRUE, so a click that would have unchecked the
    // row leaves it at 2.
    g_parent.refuseChanges = true;
    ClickListRow(list, 0, true);
    Pump();
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK) >> 12, 2);
    g_parent.refuseChanges = false;

    // Cleared so that the clicks found below come from the next two calls and not from the check
    // box clicks.
    g_parent.notifications.clear();
    ClickListRow(list, 2, false, /*doubleClick=*/true);
    ClickListRow(list, 1, false, false, /*right=*/true);
    Pump();
    EXPECT_NE(std::find(g_parent.notifications.begin(), g_parent.notifications.end(), NM_DBLCLK), g_parent.notifications.end());
    EXPECT_NE(std::find(g_parent.notifications.begin(), g_parent.notifications.end(), NM_RCLICK), g_parent.notifications.end());
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);  // the right click selected it
    // The right click left row 1 focused, so Down moves the focus to row 2. The parent hears of
    // the key as well.
    PressKey(list, VK_DOWN);
    Pump();
    EXPECT_EQ(g_parent.keyDown, VK_DOWN);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
}

TEST_F(CommonControlsTest, ListViewScrollsLongListsIntoViewForClicks) {
    HWND list = Make(WC_LISTVIEWW, LVS_REPORT, 7, 0, 0, 300, 80);  // a header and three rows
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES);
    for (int i = 0; i < 12; ++i) {
        const std::u16string name = u"Printer " + std::u16string(1, static_cast<char16_t>(u'A' + i));
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(name.c_str());
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 3);
    // Row 10 lies far below the three visible rows, so the list has to scroll before the click can
    // land on its check box.
    ASSERT_TRUE(ClickListRow(list, 10, true));
    Pump();
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 10, LVIS_STATEIMAGEMASK) >> 12, 2);
    // With three rows to a page, row 10 is fully in view only if the top row is 8 or later.
    EXPECT_GE(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 8);
}

TEST_F(CommonControlsTest, TabControlAsksItsParentBeforeItChanges) {
    HWND tab = Make(WC_TABCONTROLW, 0, 9, 0, 0, 300, 200);
    for (const char16_t* name : {u"Setup", u"Assignment"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(name);
        // The present count is used as the index, which appends each tab after the last.
        SendMessageW(tab, TCM_INSERTITEMW, SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), reinterpret_cast<LPARAM>(&item));
    }
    // Nothing has selected a tab yet: the first one inserted becomes the current one by itself.
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
    g_parent.refuseTabChange = true;
    // The parent refuses TCN_SELCHANGING, so the click leaves tab 0 current. The same click
    // succeeds once the refusal is lifted.
    ClickTab(tab, 1);
    Pump();
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
    g_parent.refuseTabChange = false;
    ClickTab(tab, 1);
    Pump();
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_NE(std::find(g_parent.notifications.begin(), g_parent.notifications.end(), TCN_SELCHANGE), g_parent.notifications.end());
}

TEST_F(CommonControlsTest, TooltipShowsTheTextOfTheToolUnderTheMouse) {
    HWND button = Make(u"Button", BS_PUSHBUTTON, 1, 10, 10, 80, 20, u"Go");
    HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // The flag makes uId a window handle: the tool is the whole button, and no rectangle is
    // needed.
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = parent;
    tool.uId = reinterpret_cast<UINT_PTR>(button);
    // Instead of holding a text, the tooltip asks the window in tool.hwnd with TTN_GETDISPINFOW,
    // which ParentProc answers with tipText.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // The mouse move is built by hand and relayed with SendMessageW, so the text can be checked at
    // once, without a pump or a hover delay.
    MSG move{};
    move.hwnd = button;
    move.message = WM_MOUSEMOVE;
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
    EXPECT_EQ(Text(tip), u"from the parent");
    // The parent is not registered as a tool, so moving over it takes the text away again.
    move.hwnd = parent;
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
    EXPECT_EQ(Text(tip), u"");
}

}  // namespace
