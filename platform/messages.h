#pragma once
// Per-thread message queues, timers and registered messages with Win32 names and semantics.
// A thread gets its queue the first time it calls one of these functions or creates a window.
// Messages to a window of another process (one published in the same state folder) carry four integers and
// nothing else; the receiving procedure can tell them apart with kv::platform::IsMessageFromOtherProcess().
#include "platform/kernel.h"
#include "platform/window.h"

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;  // set by the queue: marks a message that came from another process
};
using LPMSG = MSG*;

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SPOOLERSTATUS = 0x002A;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020A;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SIZE types.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND commands (the low four bits are the system's own).
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// MsgWaitForMultipleObjects: every kind of message wakes the wait.
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_SENDMESSAGE = 0x0040;

// Timers: elapses below USER_TIMER_MINIMUM count as the minimum, above USER_TIMER_MAXIMUM as the maximum.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

inline constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(MAKELONG(lo, hi)); }
inline constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(MAKELONG(lo, hi)); }

// The cursor position of the message last retrieved (screen coordinates, x in the low word, y in the high
// word), as GetMessagePos on Windows.
DWORD GetMessagePos();

// Posting. A null window posts to the calling thread's queue (as a thread message). Posting to a window of another
// process of the state folder sends the four integers to it; HWND_BROADCAST posts to every top-level window there.
// Fails with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist (or whose process has ended).
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(0xFFFF));
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Sending. To a window of this thread: a direct call of its procedure. To a window of another thread of this
// process: the caller waits until that thread, inside GetMessageW/PeekMessageW/a modal loop/its own SendMessageW,
// has run the procedure; meanwhile the caller handles messages sent to itself. A target thread that ends first
// makes the call return 0. Windows of other processes can only be posted to: SendMessageW fails there with 0 and
// ERROR_ACCESS_DENIED (a reply would have to cross the process boundary, which nothing needs).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sends to a window of this thread, posts to any other (what the system needs of it).
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// TRUE while the calling thread's procedure runs for a message sent from another thread.
BOOL InSendMessage();

// Retrieving. Sent messages are handled first, then posted messages in order, then the quit request, then due
// timers. GetMessageW returns 0 for WM_QUIT, -1 for a bad window filter, else nonzero. A window filter of -1
// takes thread messages only.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WaitMessage();
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);  // nothing to translate without a keyboard; returns FALSE
// Returns WAIT_OBJECT_0 + count when a message is available (posted, sent or a due timer).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);

// Timers post WM_TIMER (wParam the ID, lParam the TIMERPROC) to the owning thread when due by GetTickCount64(),
// so tests move them with the injectable clock of kernel.h. A window timer replaces one with the same window and
// ID and returns the ID; a timer without window gets a new ID. Due timers do not pile up: one WM_TIMER per check.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// One number in 0xC000..0xFFFF per name (case-insensitive, at most 255 characters), the same in every process
// of the state folder. 0 with ERROR_INVALID_PARAMETER for an empty or too long name.
UINT RegisterWindowMessageW(LPCWSTR name);

namespace kv::platform {

// Valid inside DispatchMessageW, and after GetMessageW/PeekMessageW returned the message: TRUE when the message
// came from another process. Such a message carries integers only; a procedure must never take its wParam or
// lParam for a pointer, a handle to free or an object of this process.
bool IsMessageFromOtherProcess();
// The sending process of that message; 0 for a message of this process.
DWORD MessageSenderProcessId();

}  // namespace kv::platform
