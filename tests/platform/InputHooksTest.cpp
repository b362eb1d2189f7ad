// Message hooks, key state and the translation of keys into characters.
#include <gtest/gtest.h>

#include <vector>

#include "platform/controls.h"
#include "platform/input.h"
#include "platform/uidriver.h"

namespace {

// Hooks and window procedures are plain functions without access to the fixture, so they leave
// what they saw in these globals. SetUp empties the three vectors before each test.
std::vector<UINT> g_hooked;
HHOOK g_hook = nullptr;
std::vector<WPARAM> g_chars;
std::vector<HWND> g_created;
SHORT g_controlStateAtA = 0;

// Records the message before changing it, so F4 still shows up in g_hooked as a key press. After
// the change to WM_NULL, Loop translates and dispatches a message that means nothing to the
// window.
LRESULT GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        g_hooked.push_back(msg->message);
        // The hook takes the key F4 for itself: it reaches nobody else.
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_F4) msg->message = WM_NULL;
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

LRESULT CbtHook(int code, WPARAM wParam, LPARAM lParam) {
    // For this code wParam carries the handle of the window being created.
    if (code == HCBT_CREATEWND) g_created.push_back(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT Receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CHAR) g_chars.push_back(wParam);
    // Read while the key message is being handled, since the state of Ctrl is different again once
    // the key press is over.
    if (message == WM_KEYDOWN && wParam == 'A') g_controlStateAtA = GetKeyState(VK_CONTROL);
    return DefWindowProcW(window, message, wParam, lParam);
}

class InputHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_hooked.clear();
        g_chars.clear();
        g_created.clear();
        // A window class can be registered only once under its name, so the static initializer
        // does it for the first test and later tests reuse the result.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Receiver;
            wc.lpszClassName = u"InputHooksTestReceiver";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window = CreateWindowExW(0, u"InputHooksTestReceiver", u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
        SetFocus(window);
    }
    void TearDown() override { DestroyWindow(window); }
    // Empties the queue and returns instead of blocking when nothing is left. TranslateMessage
    // posts the character for a key press as a new message, which a later round of the same loop
    // picks up. PM_REMOVE is also what GetMessageHook looks for.
    static void Loop() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    HWND window = nullptr;
};

TEST_F(InputHooksTest, GetMessageHookSeesRemovedMessagesAndMayTakeThem) {
    g_hook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, 0);
    ASSERT_NE(g_hook, nullptr);
    PostMessageW(window, WM_USER + 1, 0, 0);
    kv::platform::ui::PressKey(window, VK_F4);
    kv::platform::ui::TypeChars(window, u"hi");
    Loop();
    EXPECT_NE(std::find(g_hooked.begin(), g_hooked.end(), WM_USER + 1), g_hooked.end());
    // F4 leaves no trace here; only the two typed characters arrive, in order.
    EXPECT_EQ(g_chars, (std::vector<WPARAM>{u'h', u'i'}));
    EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
    // The first call has already removed the hook, so its handle is no longer valid.
    EXPECT_FALSE(UnhookWindowsHookEx(g_hook));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
    g_hooked.clear();
    PostMessageW(window, WM_USER + 2, 0, 0);
    Loop();
    // The loop handled a posted message, yet the removed hook recorded nothing.
    EXPECT_TRUE(g_hooked.empty());
    EXPECT_EQ(SetWindowsHookExW(2 /* WH_KEYBOARD */, GetMessageHook, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_FILTER);
}

TEST_F(InputHooksTest, KeysBecomeCharactersWithTheModifiersHeld) {
    struct Case {
        WORD key;
        UINT modifiers;
        WPARAM expected;
    };
    // The same key gives different characters depending on the modifier: A alone is 'a', with
    // Shift 'A', and with Ctrl the control character 1, as A is the first letter.
    const Case cases[] = {
        {'A', 0, u'a'}, {'A', kv::platform::kModShift, u'A'}, {'A', kv::platform::kModControl, 1},
        {'7', kv::platform::kModShift, u'&'}, {VK_SPACE, 0, u' '}, {VK_BACK, 0, 8}, {0xBE, 0, u'.'},
    };
    for (const Case& c : cases) {
        g_chars.clear();
        kv::platform::ui::PressKey(window, c.key, c.modifiers);
        Loop();
        // Exactly one character per press: a modifier held down must not add one of its own.
        ASSERT_EQ(g_chars.size(), 1u) << c.key;
        EXPECT_EQ(g_chars[0], c.expected) << c.key;
    }
    // The value comes from the Ctrl case, the last one that presses A; the cases after it use
    // other keys and leave it alone. The high bit means that the key is down.
    EXPECT_NE(g_controlStateAtA & 0x8000, 0);  // Ctrl was down while A came
    EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);  // and is up again
    // Alt: a system character, the mnemonic of dialogs, not a character.
    g_chars.clear();
    kv::platform::ui::PressKey(window, 'T', kv::platform::kModAlt);
    Loop();
    // Receiver collects WM_CHAR only, so a system character does not appear in the list.
    EXPECT_TRUE(g_chars.empty());
    // Any character, also outside the keyboard's layout.
    kv::platform::ui::TypeChars(window, u"É€");
    Loop();
    EXPECT_EQ(g_chars, (std::vector<WPARAM>{u'É', u'€'}));
}

TEST_F(InputHooksTest, CbtHookSeesAWindowBeforeItsFirstMessage) {
    HHOOK hook = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, 0);
    HWND child = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 1, 1, window, nullptr, nullptr, nullptr);
    // Removed before the checks, so that a failing ASSERT cannot leave the hook in place for later
    // tests.
    UnhookWindowsHookEx(hook);
    ASSERT_EQ(g_created.size(), 1u);
    EXPECT_EQ(g_created[0], child);
}

}  // namespace
