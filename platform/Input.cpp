// Input state of the threads: key state, mouse capture, message position, and the translation of keys into
// characters (a US keyboard layout; VK_PACKET carries any UTF-16 unit).
#include <array>
#include <mutex>

#include "platform/WindowTable.h"
#include "platform/input.h"

namespace {

using namespace kv::platform::detail;

// Changed only when the thread removes a key message from its queue, so it follows the messages
// the thread has taken, not the keys still queued.
thread_local std::array<BYTE, 256> t_keys{};  // bit 0x80: down, bit 0x01: toggled
thread_local DWORD t_messagePos = 0;

// g_captureLock guards g_capture.
std::mutex g_captureLock;
HWND g_capture = nullptr;

bool IsKeyboardMessage(UINT message) { return message >= WM_KEYFIRST && message <= WM_KEYLAST; }
bool IsMouseMessage(UINT message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }

// x goes in the low word and y in the high word, each cut to 16 bits: (-1, 5) becomes 0x0005FFFF.
// Readers must sign-extend the halves.
DWORD PackPoint(POINT p) { return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

// Requires vk from '0' to '9', as the key indexes the string directly: '0' gives ')' and '1' gives
// '!'.
WCHAR ShiftedDigit(WORD vk) {
    static const char16_t kShifted[] = u")!@#$%^&*(";
    return kShifted[vk - '0'];
}

// The character a key gives, 0 for none.
WCHAR CharacterOf(WORD vk, LPARAM lParam, bool shift, bool control) {
    // The UTF-16 unit travels in the high word of lParam: 0x00E90000 gives U+00E9. Shift and
    // control don't affect it.
    if (vk == VK_PACKET) return static_cast<WCHAR>(HIWORD(static_cast<DWORD_PTR>(lParam)));
    if (vk >= 'A' && vk <= 'Z') {
        // Control with a letter gives its control character, so Ctrl+C yields 3.
        if (control) return static_cast<WCHAR>(vk - 'A' + 1);
        // Shift and caps lock cancel each other: either alone gives upper case, both together give
        // lower case.
        const bool upper = shift != ((t_keys[0x14] & 1) != 0);  // caps lock toggles the case
        return static_cast<WCHAR>(upper ? vk : vk + 32);
    }
    // From here on a held control key suppresses the character, including that of Return and Tab.
    if (control) return 0;
    if (vk >= '0' && vk <= '9') return shift ? ShiftedDigit(vk) : static_cast<WCHAR>(vk);
    switch (vk) {
        case VK_SPACE: return u' ';
        case VK_RETURN: return u'\r';
        case VK_BACK: return 0x08;
        case VK_TAB: return u'\t';
        case VK_ESCAPE: return 0x1B;
        case 0xBA: return shift ? u':' : u';';
        case 0xBB: return shift ? u'+' : u'=';
        case 0xBC: return shift ? u'<' : u',';
        case 0xBD: return shift ? u'_' : u'-';
        case 0xBE: return shift ? u'>' : u'.';
        case 0xBF: return shift ? u'?' : u'/';
        case 0xC0: return shift ? u'~' : u'`';
        case 0xDB: return shift ? u'{' : u'[';
        case 0xDC: return shift ? u'|' : u'\\';
        case 0xDD: return shift ? u'}' : u']';
        case 0xDE: return shift ? u'"' : u'\'';
        default: return 0;
    }
}

}  // namespace

namespace kv::platform::detail {

// Climbs from the window through its parents to the top-level one, all under one lock. A hidden,
// disabled or dying window anywhere on the way refuses the input, as does an unknown handle or a
// parent that can't be found.
bool AcceptsMouseInput(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    for (auto w = FindLocked(window); w; w = w->child ? FindLocked(w->parent) : nullptr) {
        if (!w->visible || (w->style & WS_DISABLED) || w->destroying) return false;
        if (!w->child) return true;
    }
    return false;
}

// The tables hold a single focus window, so a thread gets null when the focus is in another
// thread's window.
HWND FocusOfThread(DWORD threadId) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto focus = FindLocked(TheTables().focus);
    return focus && focus->threadId == threadId && !focus->destroying ? focus->handle : nullptr;
}

void NoteInputRetrieved(MSG& msg, bool removed) {
    if (IsMouseMessage(msg.message)) {
        // The casts to SHORT keep the sign: while the mouse is captured, a point left of the
        // client area arrives as 0xFFFF and must become -1, not 65535.
        POINT point{static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(msg.lParam))),
                    static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(msg.lParam)))};
        ClientToScreen(msg.hwnd, &point);
        msg.pt = point;
        if (removed) {  // the mouse is where it clicked
            std::lock_guard<std::mutex> lock(TheTables().lock);
            TheTables().cursor = point;
        }
    } else {
        GetCursorPos(&msg.pt);
    }
    // A peek that leaves the message queued only fills in msg.pt; key state and message position
    // wait until the message is removed.
    if (!removed) return;
    t_messagePos = PackPoint(msg.pt);
    if (!IsKeyboardMessage(msg.message)) return;
    const WORD vk = static_cast<WORD>(msg.wParam & 0xFF);
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
        // The toggle bit flips only when the key was up, so auto-repeat doesn't flip it again. Two
        // full presses take the state through 0x81, 0x01, 0x80 and 0x00.
        if (!(t_keys[vk] & 0x80)) t_keys[vk] ^= 0x01;
        t_keys[vk] |= 0x80;
    } else if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) {
        t_keys[vk] &= static_cast<BYTE>(~0x80);
    }
}

// Stamps the message with the current cursor position and leaves the key state alone.
void NoteMessageRetrieved(MSG& msg) {
    GetCursorPos(&msg.pt);
    t_messagePos = PackPoint(msg.pt);
}

}  // namespace kv::platform::detail

// Moves the down bit to the sign bit, so a held key gives a negative result: down and toggled is
// 0x8001. Codes outside 0 to 255 give 0.
SHORT GetKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    const BYTE state = t_keys[static_cast<size_t>(virtualKey)];
    return static_cast<SHORT>(((state & 0x80) ? 0x8000 : 0) | (state & 0x01));
}

DWORD GetMessagePos() { return t_messagePos; }

// Reads the calling thread's key state, so it must run on the thread that retrieved the message,
// before later key messages change shift or control. Keys without a character return FALSE and
// post nothing.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const WCHAR c = CharacterOf(static_cast<WORD>(msg->wParam & 0xFF), msg->lParam, shift, control);
    if (c == 0) return FALSE;
    // Alt held (a system key) gives WM_SYSCHAR, the mnemonic of dialogs.
    const UINT charMessage = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // Only the low word of lParam, the repeat count, is passed on.
    return PostMessageW(msg->hwnd, charMessage, c, msg->lParam & 0xFFFF);
}

// The window is stored without a check, and the previous holder is returned, null if there was
// none.
HWND SetCapture(HWND window) {
    std::lock_guard<std::mutex> lock(g_captureLock);
    HWND previous = g_capture;
    g_capture = window;
    return previous;
}

// Succeeds even when no window has the capture.
BOOL ReleaseCapture() {
    std::lock_guard<std::mutex> lock(g_captureLock);
    g_capture = nullptr;
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard<std::mutex> lock(g_captureLock);
    return g_capture;
}

namespace kv::platform {

// Input goes to the thread that owns the window, or to the calling thread when the window is null.
// A window that is not found, or is virtual, returns false and queues nothing.
bool QueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD threadId = GetCurrentThreadId();
    if (window != nullptr) {
        LocalWindowInfo info;
        if (!GetLocalWindowInfo(window, &info) || info.virtualWindow) return false;
        threadId = info.threadId;
    }
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return QueueInputMessage(threadId, msg);
}

}  // namespace kv::platform
