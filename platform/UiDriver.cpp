// The UI driver: requests run in this process or sent to the window's process, and the actions that are built
// from descriptions (combo items, list rows, tabs).
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/ControlsInternal.h"
#include "platform/MessageLoopHook.h"
#include "platform/UiAutomationInternal.h"
#include "platform/WindowInternal.h"
#include "platform/menus.h"
#include "platform/msgbox.h"
#include "platform/shell.h"

namespace {

using namespace kv::platform::detail;
using namespace kv::platform::detail::automation;

// Written by Execute for Kind::Driven and read through IsUserDriven; atomic, so the two may run on
// different threads without a lock.
std::atomic<bool> g_userDriven{false};

constexpr DWORD kActionTimeoutMs = 5000;

// Casting to WORD keeps the low 16 bits of a coordinate, so a negative one does not spill into the
// other half of the LPARAM.
LPARAM Pack(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

// Unpacks what Mouse packed: the low byte of `how` is the button (1 is right, anything else left),
// the next byte the click count, and bit 0x10000 says that `point` holds a position. Virtual
// windows are refused. The && chain stops at the first message that cannot be queued; those before
// it stay queued.
bool QueueMouse(HWND control, std::uint32_t how, std::int64_t point) {
    LocalWindowInfo info;
    if (!GetLocalWindowInfo(control, &info) || info.virtualWindow) return false;
    POINT p{0, 0};
    if (how & 0x10000) {
        // The SHORT cast restores the sign that packing into 16 bits removed: x = -3 travels as
        // 0xFFFD and becomes -3 again.
        p = POINT{static_cast<SHORT>(point & 0xFFFF), static_cast<SHORT>((point >> 16) & 0xFFFF)};
    } else {
        RECT r{};
        // A client rectangle starts at 0,0, so right and bottom are its width and height. Without
        // a point, a 200 by 30 control is clicked at (100, 15).
        GetClientRect(control, &r);
        p = POINT{r.right / 2, r.bottom / 2};
    }
    const bool right = (how & 0xFF) == 1;
    const int clicks = static_cast<int>((how >> 8) & 0xFF);
    const UINT down = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, up = right ? WM_RBUTTONUP : WM_LBUTTONUP;
    const UINT dbl = right ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK;
    const WPARAM button = right ? 0x2 : 0x1;  // MK_RBUTTON, MK_LBUTTON
    bool ok = kv::platform::QueueInput(control, WM_MOUSEMOVE, 0, Pack(p));
    ok = ok && kv::platform::QueueInput(control, down, button, Pack(p)) && kv::platform::QueueInput(control, up, 0, Pack(p));
    // A double click follows the Windows sequence down, up, double-click, up: the third message
    // replaces a second plain button-down. A count above 2 gives the same messages as 2.
    if (clicks >= 2) ok = ok && kv::platform::QueueInput(control, dbl, button, Pack(p)) && kv::platform::QueueInput(control, up, 0, Pack(p));
    return ok;
}

// Keyboard input goes to the focus window of the thread that owns `window`.
bool QueueKey(HWND window, UINT message, WPARAM key, LPARAM lParam) {
    LocalWindowInfo info;
    if (!GetLocalWindowInfo(window, &info) || info.virtualWindow) return false;
    // msg.hwnd stays null: `window` serves to find the thread, not to address the message.
    MSG msg{};
    msg.message = message;
    msg.wParam = key;
    msg.lParam = lParam;
    return QueueInputMessage(info.threadId, msg);
}

// Presses Control, Shift and Alt in that order, then the key, and releases them in reverse, so the
// key arrives while its modifiers are down. Ctrl+A becomes Control down, A down, A up, Control up.
// With Alt the WM_SYSKEY messages are used instead. The lParam of 1 is the repeat count.
bool QueueKeys(HWND window, WORD vk, std::uint64_t modifiers) {
    const bool alt = (modifiers & kv::platform::kModAlt) != 0;
    const UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN, up = alt ? WM_SYSKEYUP : WM_KEYUP;
    bool ok = true;
    if (modifiers & kv::platform::kModControl) ok = ok && QueueKey(window, down, VK_CONTROL, 1);
    if (modifiers & kv::platform::kModShift) ok = ok && QueueKey(window, down, VK_SHIFT, 1);
    if (alt) ok = ok && QueueKey(window, WM_SYSKEYDOWN, VK_MENU, 1);
    ok = ok && QueueKey(window, down, vk, 1) && QueueKey(window, up, vk, 1);
    if (alt) ok = ok && QueueKey(window, WM_SYSKEYUP, VK_MENU, 1);
    if (modifiers & kv::platform::kModShift) ok = ok && QueueKey(window, up, VK_SHIFT, 1);
    if (modifiers & kv::platform::kModControl) ok = ok && QueueKey(window, up, VK_CONTROL, 1);
    return ok;
}

// A character travels as a VK_PACKET key with its UTF-16 unit in the high word of lParam and a
// repeat count of 1 in the low word: 'A' (0x41) gives 0x00410001. A surrogate pair goes as two
// such keys, one per unit.
bool QueueChars(HWND window, const std::u16string& text) {
    for (char16_t c : text) {
        const LPARAM packet = static_cast<LPARAM>(1 | (static_cast<DWORD>(c) << 16));
        if (!QueueKey(window, WM_KEYDOWN, VK_PACKET, packet) || !QueueKey(window, WM_KEYUP, VK_PACKET, packet)) return false;
    }
    return true;
}

// Runs a request where its window lives; false when it could not be delivered.
bool Run(const Request& request, std::string* reply = nullptr, DWORD timeoutMs = kActionTimeoutMs,
         DWORD processId = 0) {
    // An explicit process id wins, then the process that owns the window. With neither, the
    // request runs in this process, which is how a process id of 0 works in DescribePending or
    // AnswerMessageBox.
    const DWORD target = processId != 0 ? processId
                         : request.window != nullptr ? ProcessOfWindowHandle(request.window)
                                                     : GetCurrentProcessId();
    if (target != GetCurrentProcessId()) return SendRequest(target, request, reply, timeoutMs);
    struct Outcome {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool ok = false;
        std::string reply;
    };
    // Shared between this call and the callback, because a Describe posted to another thread may
    // finish after the wait below has timed out and Run has returned. A callback that referred to
    // Run's stack would then write to dead memory.
    auto outcome = std::make_shared<Outcome>();
    // The callback may run inside Execute on this very thread, so outcome->lock must not be held
    // across the call; locking it first would deadlock.
    Execute(request, [outcome](bool ok, std::string text) {
        std::lock_guard<std::mutex> lock(outcome->lock);
        outcome->finished = true;
        outcome->ok = ok;
        outcome->reply = std::move(text);
        outcome->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(outcome->lock);
    // The predicate is tested before sleeping, so an outcome that Execute delivered synchronously
    // is picked up at once and its notification is not missed. On a timeout false comes back,
    // though the request may still be carried out later.
    if (!outcome->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outcome->finished; }))
        return false;
    if (reply) *reply = outcome->reply;
    return outcome->ok;
}

// Success also promises at least one window in `out`, which is why callers such as ClickTab and
// ChooseComboItem use windows.front() unchecked.
bool Describe(HWND window, kv::platform::ui::WindowView* out, DWORD timeoutMs) {
    Request request;
    request.kind = Kind::Describe;
    request.window = window;
    std::string text;
    return Run(request, &text, timeoutMs) && Parse(text, out) && !out->windows.empty();
}

// `client` is the client area in screen coordinates, so subtracting its top left corner gives the
// client coordinates that mouse messages carry.
POINT ClientPoint(const RECT& client, POINT screen) { return POINT{screen.x - client.left, screen.y - client.top}; }

// A driver on the window's own thread lets the thread take the input it queued before it looks again.
void LetOwnThreadTakeInput(HWND window) {
    LocalWindowInfo info;
    // Another thread's messages cannot be taken from here, so for such a window nothing is done.
    if (!GetLocalWindowInfo(window, &info) || info.threadId != GetCurrentThreadId()) return;
    MSG msg;
    // The null window filter takes messages for all windows of this thread, and their handlers run
    // before this function returns. Callers must expect window state to have changed, so
    // ClickListRow describes the list again afterwards.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

namespace kv::platform::detail {

bool IsUserDriven() { return g_userDriven.load(); }

}  // namespace kv::platform::detail

namespace kv::platform::detail::automation {

// Delivers the result through `done`. A Describe for a window of another thread is answered from a
// task on that thread, possibly after Execute has returned; the other kinds answer before it
// returns. `done` must therefore own what it uses and may not count on running on the calling
// thread.
void Execute(const Request& request, std::function<void(bool, std::string)> done) {
    switch (request.kind) {
        case Kind::Describe: {
            LocalWindowInfo info;
            if (!GetLocalWindowInfo(request.window, &info) || info.virtualWindow) {
                done(false, {});
                return;
            }
            // The task captures the handle by value because `request` is a reference that may be
            // gone by the time a posted task runs.
            HWND window = request.window;
            auto task = [window, done] { done(true, Serialize(DescribeLocal(window))); };
            // On the window's own thread the task runs directly. Posted instead, it would wait for
            // a thread that Run is blocking until the timeout.
            if (info.threadId == GetCurrentThreadId()) {
                task();
            } else if (!PostThreadTask(info.threadId, task)) {
                done(false, {});
            }
            return;
        }
        case Kind::Pending: done(true, Serialize(PendingLocal())); return;
        case Kind::Driven:
            // The flag and the message box mode are set before the modal loops are woken, so a
            // loop that looks again finds the new values.
            g_userDriven = request.a != 0;
            SetMessageBoxBlocking(request.a != 0);
            WakeModalLoops();
            done(true, {});
            return;
        case Kind::Mouse: done(QueueMouse(request.window, request.a, request.c), {}); return;
        case Kind::Keys: done(QueueKeys(request.window, static_cast<WORD>(request.a), request.b), {}); return;
        case Kind::Chars: done(QueueChars(request.window, request.text), {}); return;
        case Kind::Wheel:
            // WM_MOUSEWHEEL carries its signed delta in the high word of wParam. A delta of -120
            // becomes the WORD 0xFF88 and so a wParam of 0xFF880000.
            done(kv::platform::QueueInput(request.window, WM_MOUSEWHEEL,
                                          static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(request.c)) << 16), 0),
                 {});
            return;
        case Kind::AnswerBox: done(AnswerMessageBox(static_cast<int>(request.c)), {}); return;
        case Kind::ChooseMenu: done(AnswerOpenMenu(request.a), {}); return;
        // hasText keeps a missing path apart from an empty one: the first is passed on as a null
        // pointer, the second as an empty string.
        case Kind::AnswerBrowser: done(AnswerOpenFolderBrowser(request.hasText ? &request.text : nullptr), {}); return;
    }
    done(false, {});
}

}  // namespace kv::platform::detail::automation

namespace kv::platform::ui {

// The leading :: picks the helper in the unnamed namespace at global scope. Without it the name
// would resolve to this function, which would call itself without end.
bool Describe(HWND window, WindowView* out, DWORD timeoutMs) { return ::Describe(window, out, timeoutMs); }

bool DescribePending(DWORD processId, PendingView* out, DWORD timeoutMs) {
    Request request;
    request.kind = Kind::Pending;
    std::string text;
    return Run(request, &text, timeoutMs, processId) && Parse(text, out);
}

bool SetUserDriven(DWORD processId, bool on) {
    Request request;
    request.kind = Kind::Driven;
    request.a = on ? 1 : 0;
    return Run(request, nullptr, kActionTimeoutMs, processId);
}

static bool Mouse(HWND control, int button, int clicks, const POINT* point) {
    Request request;
    request.kind = Kind::Mouse;
    request.window = control;
    // The layout must match QueueMouse. A left double click at (10, 20) gives a = 0x10200 and c =
    // 0x0014000A.
    request.a = static_cast<std::uint32_t>(button) | (static_cast<std::uint32_t>(clicks) << 8) | (point ? 0x10000u : 0u);
    if (point) request.c = static_cast<std::int64_t>(static_cast<WORD>(point->x)) | (static_cast<std::int64_t>(static_cast<WORD>(point->y)) << 16);
    return Run(request);
}

bool Click(HWND control, const POINT* point) { return Mouse(control, 0, 1, point); }
bool DoubleClick(HWND control, const POINT* point) { return Mouse(control, 0, 2, point); }
bool RightClick(HWND control, const POINT* point) { return Mouse(control, 1, 1, point); }

// The window merely selects the thread; the key goes to whichever window has the focus there.
bool PressKey(HWND anyWindowOfThread, WORD virtualKey, UINT modifiers) {
    Request request;
    request.kind = Kind::Keys;
    request.window = anyWindowOfThread;
    request.a = virtualKey;
    request.b = modifiers;
    return Run(request);
}

bool TypeChars(HWND anyWindowOfThread, const std::u16string& text) {
    // Text is cut into pieces because SendRequest and HandleDatagram refuse more than
    // kMaxTypedChars units. A cut inside a surrogate pair does no harm, as QueueChars sends the
    // units one by one anyway. Empty text sends nothing and succeeds; after a failure the earlier
    // pieces remain queued.
    for (size_t at = 0; at < text.size(); at += kMaxTypedChars) {
        Request request;
        request.kind = Kind::Chars;
        request.window = anyWindowOfThread;
        request.hasText = true;
        request.text = text.substr(at, kMaxTypedChars);
        if (!Run(request)) return false;
    }
    return true;
}

// The click comes first because the keys that follow go to the focus window. Control+A then
// selects the old text for the typed text to replace. Empty text needs the Backspace, since
// TypeChars would send nothing and leave the selection in place.
bool ReplaceText(HWND control, const std::u16string& text) {
    return Click(control) && PressKey(control, 'A', kModControl) && (text.empty() ? PressKey(control, VK_BACK) : TypeChars(control, text));
}

bool ChooseComboItem(HWND combo, int index) {
    WindowView view;
    if (!::Describe(combo, &view, kActionTimeoutMs) || index < 0 ||
        index >= static_cast<int>(view.windows.front().items.size()))
        return false;
    const ControlView& v = view.windows.front();
    // The list opens from a click on the arrow at the right end; the item is a line of the list below.
    const POINT arrow{(v.client.right - v.client.left) - 6, (v.client.bottom - v.client.top) / 2};
    // The list lies below the closed part in the same client coordinates, after one pixel. For
    // index 2 the point is two item heights plus half an item below the top of the list, the
    // middle of the third line.
    const POINT item{(v.client.right - v.client.left) / 2, kComboClosedHeight + 1 + index * kComboItemHeight + kComboItemHeight / 2};
    // An already dropped list gets no arrow click. Otherwise the arrow click is queued before the
    // item click, so it is handled first.
    if (!v.dropped && !Click(combo, &arrow)) return false;
    return Click(combo, &item);
}

bool ClickListRow(HWND list, int row, bool checkBox, bool doubleClick, bool right) {
    WindowView view;
    // The list is described afresh on each pass, because a wheel notch changes the top index and
    // the row rectangles. The limit ends the search when scrolling does not bring the row into
    // view.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (!::Describe(list, &view, kActionTimeoutMs)) return false;
        const ControlView& v = view.windows.front();
        if (row < 0 || row >= static_cast<int>(v.rows.size())) return false;
        const RowView& r = v.rows[static_cast<size_t>(row)];
        if (r.visible) {
            const RECT& target = checkBox ? r.checkRect : r.rect;
            const POINT at = ClientPoint(v.client, POINT{checkBox ? (target.left + target.right) / 2 : target.left + 24,
                                                          (target.top + target.bottom) / 2});
            // `right` takes precedence over `doubleClick`: with both set, one right click is sent.
            if (right) return RightClick(list, &at);
            return doubleClick ? DoubleClick(list, &at) : Click(list, &at);
        }
        // Out of view: the wheel scrolls three rows a notch.
        Request request;
        request.kind = Kind::Wheel;
        request.window = list;
        // A positive delta scrolls towards the start. With topIndex 10, row 4 needs 120 and row 40
        // needs -120.
        request.c = row < v.topIndex ? 120 : -120;
        if (!Run(request)) return false;
        LetOwnThreadTakeInput(list);
    }
    return false;
}

bool ClickTab(HWND tabControl, int index) {
    WindowView view;
    if (!::Describe(tabControl, &view, kActionTimeoutMs)) return false;
    const ControlView& v = view.windows.front();
    if (index < 0 || index >= static_cast<int>(v.tabRects.size())) return false;
    const RECT& r = v.tabRects[static_cast<size_t>(index)];
    const POINT at = ClientPoint(v.client, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return Click(tabControl, &at);
}

bool AnswerMessageBox(DWORD processId, int answer) {
    Request request;
    request.kind = Kind::AnswerBox;
    // Sent in the signed field `c`, so a negative answer survives the trip; `a` is unsigned.
    request.c = answer;
    return Run(request, nullptr, kActionTimeoutMs, processId);
}

bool ChooseMenuItem(DWORD processId, UINT commandId) {
    Request request;
    request.kind = Kind::ChooseMenu;
    request.a = commandId;
    return Run(request, nullptr, kActionTimeoutMs, processId);
}

bool AnswerFolderBrowser(DWORD processId, const std::u16string* path) {
    Request request;
    request.kind = Kind::AnswerBrowser;
    request.hasText = path != nullptr;
    if (path) request.text = *path;
    return Run(request, nullptr, kActionTimeoutMs, processId);
}

}  // namespace kv::platform::ui
