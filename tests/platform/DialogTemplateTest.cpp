// Dialogs made from templates and the dialog manager's keyboard interface, driven as a user drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/msgbox.h"
#include "platform/resources.h"
#include "platform/uidriver.h"
#include "tests/interface/msgbox.h"

namespace {

using kv::platform::DialogItemTemplate;
using kv::platform::DialogTemplate;

// The next number, 4712, must stay unregistered, because a test uses it as a missing template.
constexpr UINT kTemplateId = 4711;

// Fills one control of the template; positions and sizes are in dialog units, not pixels.
// WS_VISIBLE is added to every control, so callers pass only what differs.
DialogItemTemplate Item(int id, const char16_t* cls, const char16_t* text, DWORD style, short x, short y, short cx,
                        short cy) {
    DialogItemTemplate item;
    item.id = id;
    item.className = cls;
    item.text = text;
    item.style = style | WS_VISIBLE;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    return item;
}

// A small form: a name edit, two radio buttons, a check box, OK and Cancel.
void RegisterForm() {
    DialogTemplate t;
    // The last test finds the dialog by this caption.
    t.caption = u"Form";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.cx = 200;
    t.cy = 100;
    // The order matters. Tab follows it, and the mnemonic of a label goes to the control after it,
    // so the name label must stand directly before the edit. WS_GROUP on 101 and on 103 bounds the
    // radio buttons to 101 and 102.
    t.items = {
        Item(-1, u"Static", u"&Name:", SS_LEFT, 7, 7, 40, 10),
        Item(100, u"Edit", u"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 50, 7, 100, 12),
        Item(101, u"Button", u"&First", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 7, 25, 60, 10),
        Item(102, u"Button", u"&Second", BS_AUTORADIOBUTTON, 7, 37, 60, 10),
        Item(103, u"Button", u"&Remember", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 7, 52, 80, 10),
        Item(IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 90, 80, 50, 14),
        Item(IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 143, 80, 50, 14),
    };
    kv::platform::RegisterDialogTemplate(nullptr, kTemplateId, t);
}

struct Seen {
    // IDs in the order of the clicks, whether they came from the mouse or the keyboard.
    std::vector<int> commands;
    LPARAM init = 0;
};
Seen g_seen;

// Records what the tests compare and closes the dialog on OK or Cancel, with the button's ID as
// the result.
INT_PTR FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        g_seen.init = lParam;
        return TRUE;
    }
    // The edit also sends WM_COMMAND, with other codes for its focus and text changes; the test
    // for BN_CLICKED keeps those out of the record.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        g_seen.commands.push_back(LOWORD(wParam));
        // The keyboard test expects a Cancel after OK on the same modeless dialog, so ending it
        // here must not destroy the window at once.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class DialogTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterForm();
        g_seen = Seen{};
        kv::platform::ResetMessageBoxesForTesting();
        // A handler left by another test would otherwise operate this test's modal dialogs.
        kv::platform::SetModalDialogHandler({});
    }
    void TearDown() override {
        kv::platform::SetModalDialogHandler({});
        // Modal tests never set the member, so there may be no window to destroy.
        if (IsWindow(dialog)) DestroyWindow(dialog);
    }
    // The keyboard interface as a modeless dialog's loop runs it.
    void PumpDialog() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message that the dialog manager has handled must not be dispatched as well, or the
            // key would act twice.
            if (IsDialogMessageW(dialog, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    HWND dialog = nullptr;
};

TEST_F(DialogTemplateTest, ControlsStandAtTheirDialogUnitPlacesWithTheirTexts) {
    // The 42 reaches WM_INITDIALOG as its lParam, where FormProc records it.
    dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kTemplateId), nullptr, FormProc, 42);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g_seen.init, 42);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 300);  // 200 units x 6 / 4
    EXPECT_EQ(client.bottom, 163);  // 100 units x 13 / 8, rounded
    RECT ok{};
    GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
    POINT topLeft{ok.left, ok.top};
    ScreenToClient(dialog, &topLeft);
    // The OK button stands at 90, 80 and measures 50 by 14 units: 90 x 6 / 4 = 135, 80 x 13 / 8 =
    // 130, 50 x 6 / 4 = 75, and 14 x 13 / 8 = 22.75, rounded to 23.
    EXPECT_EQ(topLeft.x, 135);
    EXPECT_EQ(topLeft.y, 130);
    EXPECT_EQ(ok.right - ok.left, 75);
    EXPECT_EQ(ok.bottom - ok.top, 23);
    WCHAR text[32] = {};
    GetDlgItemTextW(dialog, 103, text, 32);
    EXPECT_EQ(std::u16string(text), u"&Remember");
    // TRUE from WM_INITDIALOG: the first tab stop has the focus.
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 100));
    // An unknown template gives no window, and the reason is left in the last error.
    EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(4712), nullptr, FormProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(DialogTemplateTest, KeyboardInterfaceTabsEntersEscapesAndFollowsMnemonics) {
    dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kTemplateId), nullptr, FormProc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    using namespace kv::platform::ui;
    // The focus starts in the edit, so Tab reaches 101 and Shift+Tab returns from there.
    PressKey(dialog, VK_TAB);
    PumpDialog();
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 101));
    PressKey(dialog, VK_TAB, kv::platform::kModShift);
    PumpDialog();
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 100));
    // An arrow in a group moves to the next radio button and chooses it.
    SetFocus(GetDlgItem(dialog, 101));
    PressKey(dialog, VK_DOWN);
    PumpDialog();
    EXPECT_EQ(IsDlgButtonChecked(dialog, 102), BST_CHECKED);
    // Alt+R presses the check box whose text marks R; Alt+N puts the focus after the label.
    PressKey(dialog, 'R', kv::platform::kModAlt);
    PumpDialog();
    EXPECT_EQ(IsDlgButtonChecked(dialog, 103), BST_CHECKED);
    // The label itself cannot take the focus, so it passes to the edit, the next control in the
    // template.
    PressKey(dialog, 'N', kv::platform::kModAlt);
    PumpDialog();
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 100));
    // Enter in the edit is the default button; Escape is Cancel.
    PressKey(dialog, VK_RETURN);
    PressKey(dialog, VK_ESCAPE);
    PumpDialog();
    // The arrow clicked 102 and Alt+R clicked 103. Moving the focus with Tab or SetFocus adds no
    // entry, so 101 is absent.
    EXPECT_EQ(g_seen.commands, (std::vector<int>{102, 103, IDOK, IDCANCEL}));
}

TEST_F(DialogTemplateTest, ModalDialogTakesItsUsersInputAndReturnsTheResult) {
    WCHAR typed[16] = {};
    // DialogBoxParamW returns only when the dialog has ended, so the user's actions are installed
    // beforehand and run while it is open.
    kv::platform::SetModalDialogHandler([&typed](HWND d) {
        using namespace kv::platform::ui;
        ReplaceText(GetDlgItem(d, 100), u"Ann");
        Click(GetDlgItem(d, 102));
        // Read back at the OK click, while the dialog still exists.
        SetWindowLongPtrW(d, DWLP_USER, reinterpret_cast<LONG_PTR>(typed));
        Click(GetDlgItem(d, IDOK));
    });
    // A dialog procedure is a plain function pointer, so the lambda can capture nothing. It gets
    // the buffer through DWLP_USER, which the handler sets before it clicks OK.
    const INT_PTR result = DialogBoxParamW(
        nullptr, MAKEINTRESOURCEW(kTemplateId), nullptr,
        [](HWND d, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
            if (m == WM_COMMAND && LOWORD(w) == IDOK) {
                GetDlgItemTextW(d, 100, reinterpret_cast<LPWSTR>(GetWindowLongPtrW(d, DWLP_USER)), 16);
                EXPECT_EQ(IsDlgButtonChecked(d, 102), BST_CHECKED);
            }
            // Passed on last, because FormProc ends the dialog and the text has to be read before
            // that.
            return FormProc(d, m, w, l);
        },
        0);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(std::u16string(typed), u"Ann");
}

TEST_F(DialogTemplateTest, HiddenAndDisabledControlsGetNoClicks) {
    dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kTemplateId), nullptr, FormProc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    // One control is disabled and the other hidden, so each of the two clicks is refused for a
    // reason of its own.
    EnableWindow(GetDlgItem(dialog, 103), FALSE);
    ShowWindow(GetDlgItem(dialog, 101), SW_HIDE);
    kv::platform::ui::Click(GetDlgItem(dialog, 103));
    kv::platform::ui::Click(GetDlgItem(dialog, 101));
    Pump();
    EXPECT_EQ(IsDlgButtonChecked(dialog, 103), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 101), BST_UNCHECKED);
    EXPECT_TRUE(g_seen.commands.empty());
    // A disabled owner keeps its controls from the mouse too (a modal dialog on top of it).
    EnableWindow(GetDlgItem(dialog, 103), TRUE);
    EnableWindow(dialog, FALSE);
    // The check box itself is enabled again, so only the disabled dialog can be what stops this
    // click.
    kv::platform::ui::Click(GetDlgItem(dialog, 103));
    Pump();
    EXPECT_EQ(IsDlgButtonChecked(dialog, 103), BST_UNCHECKED);
}

TEST_F(DialogTemplateTest, WithoutAUserAModalDialogEndsAtOnceUnlessTheProcessIsDriven) {
    // SetUp removed the handler and nobody drives the process, so waiting for input would never
    // end; the result is that of Cancel.
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kTemplateId), nullptr, FormProc, 0), IDCANCEL);
    ASSERT_TRUE(kv::platform::ui::SetUserDriven(0, true));
    // The thread has to start before the modal call, which keeps this thread busy until the dialog
    // ends.
    std::thread user([] {
        // The driver on another thread finds the dialog and presses OK.
        HWND found = nullptr;
        // The dialog may not exist yet, so the search is repeated up to 2000 times with a pause of
        // a millisecond, about two seconds or more in all.
        for (int i = 0; i < 2000 && (found = FindWindowW(nullptr, u"Form")) == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kv::platform::ui::WindowView view;
        ASSERT_TRUE(kv::platform::ui::Describe(found, &view));
        kv::platform::ui::Click(view.Find(IDOK)->hwnd);
    });
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kTemplateId), nullptr, FormProc, 0), IDOK);
    user.join();
    // Being driven is a setting of the process, so it is turned off again for the tests that
    // follow.
    kv::platform::ui::SetUserDriven(0, false);
}

}  // namespace
