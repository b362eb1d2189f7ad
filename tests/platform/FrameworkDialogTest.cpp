// The framework's dialogs: data exchange with its prompts, reflection of control notifications to the
// control's own object and message pre-translation.
#include <gtest/gtest.h>

#include "platform/framework/Dialog.h"
#include "platform/msgbox.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/uidriver.h"

namespace {

constexpr UINT kFormId = 4800;

void RegisterForm() {
    kv::platform::DialogTemplate t;
    t.caption = u"Numbers";
    t.style = WS_POPUP | WS_CAPTION;
    t.cx = 150;
    t.cy = 60;
    // Ids double as positions: each control sits 14 units below the one before, so id 10 is at 0
    // and id 13 at 42.
    auto item = [](int id, const char16_t* cls, DWORD style) {
        kv::platform::DialogItemTemplate i;
        i.id = id;
        i.className = cls;
        i.style = style | WS_VISIBLE | WS_TABSTOP;
        i.cx = 40;
        i.cy = 12;
        i.y = static_cast<short>(id - 10) * 14;
        return i;
    };
    // The order of the items is also the tab order that the keyboard test relies on. SS_NOTIFY on
    // the static is needed for it to report clicks to its parent.
    t.items = {item(10, u"Edit", WS_BORDER), item(11, u"Edit", WS_BORDER), item(12, u"Edit", WS_BORDER),
               item(13, u"Static", SS_NOTIFY)};
    kv::platform::RegisterDialogTemplate(nullptr, kFormId, t);
}

class CNumbers : public CDialog {
public:
    CNumbers() : CDialog(kFormId) {}
    // Runs in both directions, filling the controls when the dialog is created and reading them
    // back on UpdateData(TRUE). The range check must directly follow the exchange of its own
    // field, because a failed check puts the focus on the field exchanged last. The UINT member
    // gets the prompt for positive integers, the int members the general one.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, 10, signedValue);
        DDX_Text(dx, 11, unsignedValue);
        DDX_Text(dx, 12, ranged);
        DDV_MinMaxInt(dx, ranged, 1, 65535);
    }
    // Records the prompt in place of showing it, so the test can compare text and type without a
    // message box waiting for an answer.
    int ReportDataExchangeError(LPCWSTR prompt, UINT type) override {
        prompts.emplace_back(prompt, type);
        return IDOK;
    }
    int signedValue = -3;
    UINT unsignedValue = 7;
    int ranged = 10;
    std::vector<std::pair<std::u16string, UINT>> prompts;
};

// A static whose own object chooses its colour and hears its clicks.
class CColouredStatic : public CStatic {
public:
    // TRUE means that the control has dealt with the message itself; FALSE leaves it to the
    // parent's usual handling.
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
        if (message == WM_CTLCOLORSTATIC) {
            // For this message wParam is the device context the static is about to be drawn with.
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0xF7, 0x95, 0));
            *result = 0;
            return TRUE;
        }
        // The high word of wParam holds the notification code, the low word the control id.
        if (message == WM_COMMAND && HIWORD(wParam) == STN_CLICKED) {
            ++clicks;
            return TRUE;
        }
        return FALSE;
    }
    int clicks = 0;
};

class FrameworkDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The template has to be registered before Create, which finds it by its id.
        RegisterForm();
        ASSERT_TRUE(dialog.Create(kFormId));
    }
    CNumbers dialog;
};

TEST_F(FrameworkDialogTest, DataExchangePromptsForWhatItCannotTakeAndFocusesTheField) {
    EXPECT_EQ(dialog.GetWindowText(), u"Numbers");
    WCHAR text[16] = {};
    GetDlgItemTextW(dialog.m_hWnd, 10, text, 16);
    EXPECT_EQ(std::u16string(text), u"-3");  // loaded by the initialisation
    struct Case {
        const char16_t* signedText;
        const char16_t* unsignedText;
        const char16_t* rangedText;
        const char16_t* prompt;
        UINT type;
        int focused;
    };
    // Each row has one bad field and names the control that must get the focus. Blanks around "
    // -12 " are accepted, so that row fails only at the -1 in field 11. 4294967296 is one more
    // than a UINT holds, and 0 and 65536 lie just outside the range 1 to 65535.
    const Case cases[] = {
        {u"4x", u"1", u"1", u"Enter an integer.", 0, 10},
        {u" -12 ", u"-1", u"1", u"Enter a positive integer.", 0, 11},
        {u"1", u"4294967296", u"1", u"Enter a positive integer.", 0, 11},
        {u"1", u"2", u"0", u"Enter an integer between 1 and 65535.", MB_ICONEXCLAMATION, 12},
        {u"1", u"2", u"65536", u"Enter an integer between 1 and 65535.", MB_ICONEXCLAMATION, 12},
    };
    for (const Case& c : cases) {
        // Prompts pile up in the shared dialog, so they are cleared to let the check below count
        // this row alone.
        dialog.prompts.clear();
        SetDlgItemTextW(dialog.m_hWnd, 10, c.signedText);
        SetDlgItemTextW(dialog.m_hWnd, 11, c.unsignedText);
        SetDlgItemTextW(dialog.m_hWnd, 12, c.rangedText);
        EXPECT_FALSE(dialog.UpdateData(TRUE)) << kv::text::ToUtf8(c.prompt);
        ASSERT_EQ(dialog.prompts.size(), 1u);
        EXPECT_EQ(dialog.prompts[0].first, c.prompt);
        EXPECT_EQ(dialog.prompts[0].second, c.type);
        EXPECT_EQ(GetFocus(), dialog.GetDlgItem(c.focused));
    }
    // The largest values still accepted, one below those refused above.
    SetDlgItemTextW(dialog.m_hWnd, 10, u" -12 ");
    SetDlgItemTextW(dialog.m_hWnd, 11, u"4294967295");
    SetDlgItemTextW(dialog.m_hWnd, 12, u"65535");
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.signedValue, -12);
    EXPECT_EQ(dialog.unsignedValue, 4294967295u);
    EXPECT_EQ(dialog.ranged, 65535);
}

TEST_F(FrameworkDialogTest, ControlNotificationsReachTheControlsOwnObjectFirst) {
    CColouredStatic label;
    ASSERT_TRUE(label.SubclassDlgItem(13, &dialog));
    HDC dc = GetDC(label.m_hWnd);
    // The message goes to the dialog, not to the label. The colour can only appear in the device
    // context if the dialog passes it on to the label's own object.
    SendMessageW(dialog.m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label.m_hWnd));
    EXPECT_EQ(GetTextColor(dc), RGB(0xF7, 0x95, 0));
    ReleaseDC(label.m_hWnd, dc);
    ShowWindow(dialog.m_hWnd, SW_SHOW);
    kv::platform::ui::Click(label.m_hWnd);
    // The click reaches the window through the message queue, so the queue is emptied before the
    // clicks are counted.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(label.clicks, 1);
    // label is a local and goes away before the fixture's dialog does, so it must let go of the
    // window first.
    label.UnsubclassWindow();
}

TEST_F(FrameworkDialogTest, PreTranslationGivesTheDialogItsKeyboardInterface) {
    ShowWindow(dialog.m_hWnd, SW_SHOW);
    SetFocus(dialog.GetDlgItem(10));
    kv::platform::ui::PressKey(dialog.m_hWnd, VK_TAB);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A message consumed here, such as the Tab that moves the focus, must not be dispatched as
        // well.
        if (AfxPreTranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(GetFocus(), dialog.GetDlgItem(11));
}

}  // namespace
