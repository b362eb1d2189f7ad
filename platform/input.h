#pragma once
// Keyboard and mouse input of the stand-in and the message hooks, with Win32 names and semantics.
//
// There is no keyboard or mouse: input comes from the user-interface driver (uidriver.h), which puts input
// messages into a thread's input queue as the system puts hardware input there. GetMessageW/PeekMessageW take
// them after the posted messages; a keyboard message without a window goes to the thread's focus window. Key
// state (GetKeyState) follows the keyboard messages as the thread retrieves them. TranslateMessage turns a
// key-down into WM_CHAR / WM_SYSCHAR with a US keyboard layout; the key VK_PACKET carries any UTF-16 unit in
// the high word of lParam, as a typed character that no key produces.
#include "platform/messages.h"

// Virtual keys.
constexpr WORD VK_BACK = 0x08;
constexpr WORD VK_TAB = 0x09;
constexpr WORD VK_RETURN = 0x0D;
constexpr WORD VK_SHIFT = 0x10;
constexpr WORD VK_CONTROL = 0x11;
constexpr WORD VK_MENU = 0x12;
constexpr WORD VK_ESCAPE = 0x1B;
constexpr WORD VK_SPACE = 0x20;
constexpr WORD VK_PRIOR = 0x21;
constexpr WORD VK_NEXT = 0x22;
constexpr WORD VK_END = 0x23;
constexpr WORD VK_HOME = 0x24;
constexpr WORD VK_LEFT = 0x25;
constexpr WORD VK_UP = 0x26;
constexpr WORD VK_RIGHT = 0x27;
constexpr WORD VK_DOWN = 0x28;
constexpr WORD VK_DELETE = 0x2E;
constexpr WORD VK_F4 = 0x73;
constexpr WORD VK_PACKET = 0xE7;

// High bit: the key is down; low bit: toggled. Of the calling thread, as its messages have shown it.
SHORT GetKeyState(int virtualKey);

// Mouse capture (recorded; a captured window gets the driver's mouse input wherever it points).
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// Message hooks. WH_GETMESSAGE procedures see every message GetMessageW/PeekMessageW (and the modal loops of
// dialogs and boxes) take from the thread's queue, with code HC_ACTION, wParam PM_REMOVE or PM_NOREMOVE and
// lParam the MSG, which they may change; WH_CBT procedures see HCBT_CREATEWND (wParam the window, lParam a
// CBT_CREATEWNDW) before a window of the thread gets its first message. Hooks are per thread (threadId 0 means
// the calling thread here: there are no global hooks); the newest runs first and calls CallNextHookEx.
KV_DECLARE_HANDLE(HHOOK);
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);
constexpr int WH_GETMESSAGE = 3;
constexpr int WH_CBT = 5;
constexpr int HC_ACTION = 0;
constexpr int HCBT_CREATEWND = 3;
struct CBT_CREATEWNDW {
    CREATESTRUCTW* lpcs;
    HWND hwndInsertAfter;
};
// Only the two hook types above; another type fails with ERROR_INVALID_HOOK_FILTER, another process's thread
// with ERROR_INVALID_PARAMETER.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

namespace kv::platform {

// The keys a modifier set holds, for the driver and the tests.
constexpr UINT kModShift = 1;
constexpr UINT kModControl = 2;
constexpr UINT kModAlt = 4;

// Puts an input message into the input queue of the thread that owns `window` (null window: the calling
// thread's, for its focus window). False when there is no such window or thread.
bool QueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kv::platform
