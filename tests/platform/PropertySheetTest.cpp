// Property sheets: pages made when first shown, the PSN notifications and what OK, Cancel and the tabs do.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/propsheet.h"
#include "platform/uidriver.h"

namespace {

using kv::platform::DialogTemplate;

// Drives a property sheet with three pages and checks which pages exist, which notifications reach
// them and what the sheet answers afterwards. The pages share one dialog procedure that writes to
// a global log, and the same log tells it whether a page refuses to be left. The fixture empties
// the log and registers the page templates before a test opens its sheet. Clicks and key presses
// take effect once the message queue is pumped, so tests pump before they look at the result.
struct PageLog {
    std::vector<std::pair<int, UINT>> events;  // (page, notification)
    // Looked up with operator[], so a page without an entry answers 0 and may be left; TRUE makes
    // it refuse.
    std::map<int, LRESULT> killActiveAnswer;
    int created = 0;
};
PageLog g_log;

INT_PTR PageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // At WM_INITDIALOG lParam points to the page's PROPSHEETPAGEW, whose own lParam is the
        // index from SetUp. Later messages don't carry it, so it is kept in DWLP_USER.
        const int index = static_cast<int>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
        SetWindowLongPtrW(page, DWLP_USER, index);
        ++g_log.created;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        const int index = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
        const UINT code = reinterpret_cast<NMHDR*>(lParam)->code;
        g_log.events.emplace_back(index, code);
        // A dialog procedure passes its answer through DWLP_MSGRESULT; the TRUE returned below
        // only says that the message was handled.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, code == PSN_KILLACTIVE ? g_log.killActiveAnswer[index] : 0);
        return TRUE;
    }
    return FALSE;
}

// Handles what is already queued and returns without waiting for more.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class PropertySheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = PageLog{};
        for (int i = 0; i < 3; ++i) {
            DialogTemplate t;
            t.caption = i == 0 ? u"One" : i == 1 ? u"Two" : u"Three";
            t.style = WS_CHILD | WS_CAPTION;
            // Gives widths of 150, 160 and 170 units, so the last page decides the common size:
            // 170 units become 255 pixels in the size test.
            t.cx = static_cast<short>(150 + i * 10);
            t.cy = 80;
            kv::platform::RegisterDialogTemplate(nullptr, 5000 + i, t);
            pages[i] = PROPSHEETPAGEW{};
            pages[i].dwSize = sizeof(PROPSHEETPAGEW);
            pages[i].pszTemplate = MAKEINTRESOURCEW(5000 + i);
            pages[i].pfnDlgProc = PageProc;
            pages[i].lParam = i;
        }
        header.dwSize = sizeof(header);
        // PSH_MODELESS makes PropertySheetW return the sheet's window at once instead of a result.
        header.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | PSH_NOAPPLYNOW;
        header.pszCaption = u"Sheet";
        header.nPages = 3;
        header.ppsp = pages;
    }
    void TearDown() override {
        // OK and Cancel don't destroy a modeless sheet, so that is done here. The modal test
        // leaves the handle null.
        if (IsWindow(sheet)) DestroyWindow(sheet);
    }
    HWND Tab() const { return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)); }
    std::vector<UINT> EventsOf(int page) const {
        std::vector<UINT> codes;
        for (const auto& [p, code] : g_log.events)
            if (p == page) codes.push_back(code);
        return codes;
    }

    PROPSHEETPAGEW pages[3];
    PROPSHEETHEADERW header{};
    HWND sheet = nullptr;
};

TEST_F(PropertySheetTest, PagesAreMadeWhenFirstShownAndAllShareTheLargestSize) {
    sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(g_log.created, 1);
    kv::platform::ui::WindowView view;
    ASSERT_TRUE(kv::platform::ui::Describe(sheet, &view));
    const auto* tab = view.FindClass(WC_TABCONTROLW);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->tabs, (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
    EXPECT_FALSE(view.Find(ID_APPLY_NOW)->visible);  // PSH_NOAPPLYNOW
    // Jumps from the first page to the third, so the second is never made and the count becomes 2.
    ASSERT_TRUE(kv::platform::ui::ClickTab(Tab(), 2));
    Pump();
    EXPECT_EQ(g_log.created, 2);
    HWND third = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    RECT r{};
    GetClientRect(third, &r);
    EXPECT_EQ(r.right, 255);  // 170 units: the widest page
    EXPECT_EQ(EventsOf(0), (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE}));
    EXPECT_EQ(EventsOf(2), (std::vector<UINT>{PSN_SETACTIVE}));
}

TEST_F(PropertySheetTest, APageThatRefusesToBeLeftKeepsTheSheetOnIt) {
    sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
    // The answer is read when the notification arrives, so setting it after the sheet opened is
    // early enough.
    g_log.killActiveAnswer[0] = TRUE;
    kv::platform::ui::ClickTab(Tab(), 1);
    Pump();
    EXPECT_EQ(SendMessageW(Tab(), TCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(g_log.created, 1);
    // OK also asks the current page first: nothing is applied.
    SendMessageW(sheet, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(std::find(g_log.events.begin(), g_log.events.end(), std::make_pair(0, PSN_APPLY)) == g_log.events.end());
    EXPECT_NE(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0), 0);
}

TEST_F(PropertySheetTest, OkAppliesToThePagesMadeSoFarAndEndsAModelessSheet) {
    sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
    // Ctrl+Tab through the sheet's keyboard interface.
    kv::platform::ui::PressKey(sheet, VK_TAB, kv::platform::kModControl);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The sheet must see each message first. A nonzero answer means it has used the message,
        // which must then not be dispatched again.
        if (SendMessageW(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&msg))) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(SendMessageW(Tab(), TCM_GETCURSEL, 0, 0), 1);
    // Drops the activations so far, leaving only what OK causes.
    g_log.events.clear();
    kv::platform::ui::Click(GetDlgItem(sheet, IDOK));
    Pump();
    EXPECT_EQ(EventsOf(0), (std::vector<UINT>{PSN_APPLY}));
    // Only the current page is asked whether it may be left; the page shown earlier just gets
    // PSN_APPLY.
    EXPECT_EQ(EventsOf(1), (std::vector<UINT>{PSN_KILLACTIVE, PSN_APPLY}));
    EXPECT_TRUE(EventsOf(2).empty());  // never shown
    // A null current page is how a modeless sheet tells its owner that it has ended.
    EXPECT_EQ(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0), 0);
}

TEST_F(PropertySheetTest, CancelResetsThePagesUnlessOneRefuses) {
    sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
    SendMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(EventsOf(0), (std::vector<UINT>{PSN_SETACTIVE, PSN_QUERYCANCEL, PSN_RESET}));
    EXPECT_EQ(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0), 0);
}

TEST_F(PropertySheetTest, ModalSheetReturnsOneAfterOk) {
    // Without PSH_MODELESS the call blocks until the sheet closes, so the key press has to come
    // from another thread.
    header.dwFlags &= ~PSH_MODELESS;
    kv::platform::SetModalDialogHandler({});
    ASSERT_TRUE(kv::platform::ui::SetUserDriven(0, true));
    std::thread user([] {
        HWND found = nullptr;
        // The sheet may not exist yet, so the thread looks for its caption up to 2000 times, a
        // millisecond or more apart.
        for (int i = 0; i < 2000 && (found = FindWindowW(nullptr, u"Sheet")) == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kv::platform::ui::PressKey(found, VK_RETURN);
    });
    EXPECT_EQ(PropertySheetW(&header), 1);
    user.join();
    kv::platform::ui::SetUserDriven(0, false);
}

}  // namespace
