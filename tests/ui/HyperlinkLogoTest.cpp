// The hyperlink control and the logo painter.
#include "UiTestSupport.h"
#include "foundation/XHyperLinkMessage.h"
#include "platform/kernel.h"
#include "platform/paint.h"
#include "tests/interface/kernel.h"
#include "tests/interface/shell.h"
#include "tests/interface/window.h"
#include "ui/KVLogo.h"
#include "ui/XHyperLink.h"

namespace kv::test {
namespace {

using namespace kv::platform::ui;

// Exercises the hyperlink control and the logo painter against live windows instead of mocks. The
// fixture gives each test a popup parent whose window procedure records registered messages. The
// link tests subclass a small static child of it, drive it with clicks, cursor positions and a
// hand-moved clock, then read back its font, colours and messages. The logo test draws into the
// parent's device context and compares the recorded operations with coordinates worked out from
// the parent's origin.
std::vector<std::pair<UINT, WPARAM>> g_parentMessages;
LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // RegisterWindowMessageW hands out numbers from 0xC000 up, so this keeps registered messages
    // and drops the ordinary window traffic that would spoil the emptiness checks.
    if (message >= 0xC000) g_parentMessages.emplace_back(message, wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The clock the hover timer runs on.
struct TestClock {
    static ULONGLONG now;
    static ULONGLONG Ticks() { return now; }
};
// Time moves only when a test adds to this value, so hover ticks come due without sleeping. It is
// static and is not set back between tests, so tests should add to it and not assume the starting
// value.
ULONGLONG TestClock::now = 1000000;

class HyperlinkLogoTest : public ConfGuiTest {
protected:
    void SetUp() override {
        ConfGuiTest::SetUp();
        g_parentMessages.clear();
        // A second registration of the same class name would fail, so the static initialiser
        // registers once per process and later tests reuse its result.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = ParentProc;
            wc.lpszClassName = u"HyperlinkTestParent";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        // A popup without a border has its client area at its window corner, so client (0, 0) is
        // screen (100, 100). The cursor positions in the tests rely on this.
        parent = CreateWindowExW(0, u"HyperlinkTestParent", u"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 200, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent);
        ConfGuiTest::TearDown();
    }
    // The child is deliberately only 12 by 12 pixels, so a test can tell that subclassing resized
    // it. For a child window the menu argument carries the control ID, here 1092, which later
    // comes back as the notification's wParam.
    HWND MakeStatic(const char16_t* text, DWORD style = SS_LEFT) {
        HWND s = CreateWindowExW(0, u"Static", text, WS_CHILD | WS_VISIBLE | style, 10, 10, 12, 12, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(1092)), nullptr, nullptr);
        // Without this a static control answers WM_GETFONT with null, and Underlined would have no
        // font to inspect.
        SendMessageW(s, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        return s;
    }
    static bool Underlined(HWND window) {
        bool underline = false;
        kv::platform::paint::FontAttributes(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), &underline,
                                            nullptr, nullptr);
        return underline;
    }
    HWND parent = nullptr;
};

TEST_F(HyperlinkLogoTest, AnEmptyLinkShowsItsAddressAndFitsItsText) {
    CXHyperLink link;
    link.SetURL(u"https://www.kelvane.com/");
    ASSERT_TRUE(link.SubclassWindow(MakeStatic(u"")));
    EXPECT_EQ(link.GetWindowText(), u"https://www.kelvane.com/");
    // The static was created without SS_NOTIFY, so subclassing must add it: a static lacking the
    // style lets mouse messages fall through to its parent.
    EXPECT_NE(link.GetStyle() & SS_NOTIFY, 0u);
    RECT r{};
    link.GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, kv::platform::FixedFontTextWidth(u"https://www.kelvane.com/"));
    EXPECT_EQ(r.bottom - r.top, kv::platform::kFontLineHeight);
    link.UnsubclassWindow();
}

TEST_F(HyperlinkLogoTest, UnderlinedOnlyWhileHoveredUntilTheFirstTickAfterLeaving) {
    kv::platform::Clock clock{&TestClock::Ticks, nullptr};
    // The platform keeps a pointer to this local, so it is installed before the link can start a
    // timer and must be cleared before the test returns.
    kv::platform::SetClockForTesting(&clock);
    CXHyperLink link;
    ASSERT_TRUE(link.SubclassWindow(MakeStatic(u"Powered by Kelvane")));
    EXPECT_FALSE(Underlined(link.m_hWnd));
    EXPECT_EQ(link.CurrentTextColour(), RGB(0, 0, 238));
    // The second colour is the visited one and the third the hover one, as the checks below show.
    link.SetColours(RGB(1, 2, 3), RGB(4, 5, 6), static_cast<COLORREF>(-1));
    // Both the cursor and the message are needed: the message starts the hover, while the later
    // ticks go by the cursor position. Screen 115 less the parent's 100 and the child's 10 gives
    // the client 5 sent below.
    kv::platform::SetCursorPosForTesting(POINT{115, 115});
    SendMessageW(link.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(Underlined(link.m_hWnd));
    EXPECT_EQ(link.CurrentTextColour(), GetSysColor(COLOR_HIGHLIGHT));  // -1: the system's highlight
    // Still over it at the tick: nothing changes; away at the next: the underline goes.
    TestClock::now += CXHyperLink::kHoverPeriodMs;
    Pump();
    EXPECT_TRUE(Underlined(link.m_hWnd));
    kv::platform::SetCursorPosForTesting(POINT{300, 300});
    // One whole period makes the next tick due, and Pump then delivers it.
    TestClock::now += CXHyperLink::kHoverPeriodMs;
    Pump();
    EXPECT_FALSE(Underlined(link.m_hWnd));
    EXPECT_FALSE(link.IsOver());
    link.SetVisited();
    EXPECT_EQ(link.CurrentTextColour(), RGB(4, 5, 6));
    link.UnsubclassWindow();
    kv::platform::SetClockForTesting(nullptr);
}

TEST_F(HyperlinkLogoTest, AClickOpensNothingAndTellsNobodyButNotifyParentDoes) {
    CXHyperLink link;
    ASSERT_TRUE(link.SubclassWindow(MakeStatic(u"Powered by Kelvane")));
    Click(link.m_hWnd);
    Pump();
    EXPECT_TRUE(g_parentMessages.empty());
    link.NotifyParent();
    EXPECT_TRUE(g_parentMessages.empty());  // only when asked to notify
    link.SetNotifyParent(TRUE);
    link.NotifyParent();
    ASSERT_EQ(g_parentMessages.size(), 1u);
    EXPECT_EQ(g_parentMessages[0].first, kv::foundation::XHyperLinkClickedMessage());
    EXPECT_EQ(g_parentMessages[0].second, 1092u);
    // Registering the same string again returns the same number, so sender and receiver agree
    // without a shared constant.
    EXPECT_EQ(kv::foundation::XHyperLinkClickedMessage(), RegisterWindowMessageW(u"WM_XHYPERLINK_CLICKED"));
    EXPECT_EQ(CXHyperLink::GotoURL(u"", SW_SHOWNORMAL, FALSE), 36);
    link.UnsubclassWindow();
}

TEST_F(HyperlinkLogoTest, LinkColoursReachTheParentsColourRequest) {
    CXHyperLink link;
    ASSERT_TRUE(link.SubclassWindow(MakeStatic(u"Powered by Kelvane")));
    link.SetColours(RGB(0xF7, 0x95, 0x00), RGB(0xF7, 0x95, 0x00), RGB(0, 0, 0xFF));
    // Starts at -1 so that the 0 expected below proves the handler wrote a result.
    LRESULT brush = -1;
    HDC dc = GetDC(link.m_hWnd);
    // ParentProc does not reflect colour requests to the child, so the test hands the request to
    // the control itself.
    static_cast<CWnd&>(link).OnChildNotify(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(link.m_hWnd), &brush);
    EXPECT_EQ(GetTextColor(dc), RGB(0xF7, 0x95, 0x00));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    EXPECT_EQ(brush, 0);  // themes are on: no brush
    link.SetBackgroundColour(RGB(9, 9, 9));
    static_cast<CWnd&>(link).OnChildNotify(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(link.m_hWnd), &brush);
    EXPECT_EQ(kv::platform::paint::BrushColor(reinterpret_cast<HBRUSH>(brush)), RGB(9, 9, 9));
    ReleaseDC(link.m_hWnd, dc);
    link.UnsubclassWindow();
}

TEST_F(HyperlinkLogoTest, LogoGoesToTheCornerOfItsRectangleMirroredRightToLeft) {
    CKVLogo logo;
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    // In screen coordinates, 120 by 52 pixels. Taking off the parent's origin leaves client left
    // 11, top 10, right 131 and bottom 62, the numbers checked below.
    const RECT placeholder{origin.x + 11, origin.y + 10, origin.x + 131, origin.y + 62};
    std::vector<kv::platform::paint::DrawOp> ops;
    {
        // The inner block ends the recorder before the operations are read.
        kv::platform::paint::PaintRecorder recorder(parent, &ops);
        HDC dc = GetDC(parent);
        EXPECT_TRUE(logo.Draw(parent, dc, placeholder, 0, false));
        EXPECT_TRUE(logo.Draw(parent, dc, placeholder, WS_EX_LAYOUTRTL, false));
        EXPECT_TRUE(logo.Draw(parent, dc, placeholder, 0, true));
        ReleaseDC(parent, dc);
    }
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].rect.left, 11);
    EXPECT_EQ(ops[0].rect.top, 10);
    EXPECT_EQ(ops[0].rect.right - ops[0].rect.left, 48);  // the icon's own size
    ASSERT_NE(ops[0].pixels, nullptr);
    EXPECT_EQ(ops[1].rect.left, 131);  // the right edge becomes the left one
    // The last argument anchors the icon to the bottom right corner: 131 - 48 = 83 across and 62 -
    // 48 = 14 down.
    EXPECT_EQ(ops[2].rect.left, 131 - 48);
    EXPECT_EQ(ops[2].rect.top, 62 - 48);
    // The point is in client coordinates although the rectangle is in screen ones: (12, 11) lies
    // one pixel inside the corner at (11, 10).
    EXPECT_TRUE(logo.HitTest(parent, POINT{12, 11}, placeholder, 0));
    EXPECT_FALSE(logo.HitTest(parent, POINT{11, 11}, placeholder, 0));  // strictly inside
    kv::platform::SetIconMissingForTesting(kv::ui::IDI_LOGO, true);
    HDC dc = GetDC(parent);
    EXPECT_FALSE(logo.Draw(parent, dc, placeholder, 0, false));
    ReleaseDC(parent, dc);
    // SetUp does not reset this switch, so leaving it on would hide the logo from later tests in
    // the same process.
    kv::platform::SetIconMissingForTesting(kv::ui::IDI_LOGO, false);
}

}  // namespace
}  // namespace kv::test
