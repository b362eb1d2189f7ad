// The window table: classes, creation and destruction, window data and titles.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/WindowTable.h"
#include "platform/input.h"
#include "platform/menus.h"
#include "platform/paint.h"
#include "platform/text.h"

namespace kv::platform::detail {
// Built-in classes of the headless controls (ControlClasses.cpp).
bool FindBuiltInClass(const std::u16string& name, WNDPROC* proc, int* windowExtra);
}  // namespace kv::platform::detail

namespace kv::platform::detail {
// State shared by all the window functions here. Its lock is a plain std::mutex that a thread
// cannot take twice, so the code lets go of it before it runs a window procedure or turns to the
// cross-process directory; functions named ...Locked expect the caller to hold it already.
Tables& TheTables() {
    static Tables* tables = new Tables;  // never destroyed: threads may use it during static destruction
    return *tables;
}
}  // namespace kv::platform::detail

namespace {

using namespace kv::platform::detail;

// Delivers a message straight to the window's procedure on the calling thread. The shared pointer
// keeps the record alive even when the procedure destroys its own window and the table entry goes.
LRESULT Call(const std::shared_ptr<WindowRecord>& w, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        // Only the read of proc is locked. The procedure must run unlocked, because it may call
        // back into functions such as SetWindowLongPtrW, which take the same lock and could even
        // replace proc meanwhile.
        std::lock_guard<std::mutex> lock(TheTables().lock);
        proc = w->proc;
    }
    if (proc == nullptr) return 0;
    return CallProcedureWithContext(proc, w->handle, message, wParam, lParam, 0, false);
}

ATOM AddClass(const WNDCLASSEXW& wc) {
    // IsAtom is asked before the name is read, since an atom is a small number in a pointer's
    // place and must not be dereferenced. A text name needs 1 to 255 characters, and the extra
    // window bytes may be 0 to 40960.
    if (wc.lpszClassName == nullptr || wc.lpfnWndProc == nullptr ||
        (!IsAtom(wc.lpszClassName) && (wc.lpszClassName[0] == 0 || kv::text::Length(wc.lpszClassName) > 255)) ||
        wc.cbWndExtra < 0 || wc.cbWndExtra > 40 * 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Registration needs a name as text, because the record stores it and GetClassNameW later
    // returns it.
    if (IsAtom(wc.lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(TheTables().lock);
    if (FindClassLocked(wc.lpszClassName, wc.hInstance, true)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (TheTables().nextAtom == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto c = std::make_shared<ClassRecord>();
    c->name = wc.lpszClassName;
    c->atom = TheTables().nextAtom++;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->windowExtra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->smallIcon = wc.hIconSm;
    TheTables().classes.push_back(c);
    return c->atom;
}

// Needs the table lock and must run once per inserted record: it takes back the count that
// CreateWindowExW added to the class, and UnregisterClassW relies on that count. Clearing
// foreground, active and focus keeps them from naming a window that is gone.
void RemoveRecordLocked(const std::shared_ptr<WindowRecord>& w) {
    TheTables().windows.erase(w->handle);
    if (w->windowClass) --w->windowClass->windows;
    if (TheTables().foreground == w->handle) TheTables().foreground = nullptr;
    if (TheTables().active == w->handle) TheTables().active = nullptr;
    if (TheTables().focus == w->handle) TheTables().focus = nullptr;
}

// WM_DESTROY goes to a window before its children, WM_NCDESTROY after theirs, as on Windows.
void DestroyTree(const std::shared_ptr<WindowRecord>& w) {
    // The record is still in the table while WM_DESTROY runs, so the procedure can go on using the
    // handle, its window data and its children.
    Call(w, WM_DESTROY, 0, 0);
    std::vector<std::shared_ptr<WindowRecord>> children;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        // Children are listed only after WM_DESTROY, whose handler may have added or removed some.
        // Marking them as destroying at once makes a DestroyWindow call on one of them return
        // early instead of tearing it down a second time.
        children = ListLocked([&](const WindowRecord& r) { return r.child && r.parent == w->handle; });
        for (auto& c : children) c->destroying = true;
    }
    for (auto& c : children) DestroyTree(c);
    Call(w, WM_NCDESTROY, 0, 0);
    HMENU systemMenu;
    {
        // The menu handle is moved out of the record under the lock, so that one caller ends up
        // owning it, and it is destroyed after the lock is released.
        std::lock_guard<std::mutex> lock(TheTables().lock);
        RemoveRecordLocked(w);
        systemMenu = w->systemMenu;
        w->systemMenu = nullptr;
    }
    if (systemMenu) DestroyMenu(systemMenu);
    // Done last, so that messages and timers the procedure set up while handling WM_DESTROY or
    // WM_NCDESTROY are dropped as well.
    ForgetWindowMessages(w->threadId, w->handle);
}

// Copies as much as fits and always ends it with a null: "Hello" with maxChars 4 gives "Hel" and a
// count of 3. A shortened text still returns true; false means there was no room even for the
// null, and the buffer is left untouched.
bool CopyOut(const std::u16string& text, LPWSTR buffer, int maxChars, int* copied) {
    if (buffer == nullptr || maxChars <= 0) {
        *copied = 0;
        return false;
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(maxChars - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    *copied = static_cast<int>(n);
    return true;
}

}  // namespace

// ---- internal seams ----
namespace kv::platform::detail {

// The process id sits above the low 24 bits and the sequence is masked into them: process 0x4D2
// with sequence 5 gives 0x4D2000005. ProcessOfWindowHandle shifts the id back out, and the
// directory parser uses that to drop entries whose handle and process disagree.
HWND MakeWindowHandle(DWORD processId, std::uint32_t sequence) {
    return reinterpret_cast<HWND>((static_cast<ULONG_PTR>(processId) << kWindowPidShift) |
                                  (sequence & ((1u << kWindowPidShift) - 1)));
}

DWORD ProcessOfWindowHandle(HWND window) {
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(window) >> kWindowPidShift);
}

bool IsWindowHandleOfThisProcess(HWND window) { return ProcessOfWindowHandle(window) == GetCurrentProcessId(); }

// Fills a snapshot under the lock; the window may be gone by the time the caller uses it. When the
// handle is not found, info is left as it was.
bool GetLocalWindowInfo(HWND window, LocalWindowInfo* info) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w) return false;
    info->proc = w->proc;
    info->threadId = w->threadId;
    info->messageOnly = w->messageOnly;
    info->child = w->child;
    info->virtualWindow = w->virtualWindow;
    return true;
}

std::vector<HWND> LocalTopLevelWindows() {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    std::vector<HWND> out;
    for (auto& w : ListLocked([](const WindowRecord& r) { return IsTopLevel(r) && !r.virtualWindow; })) {
        out.push_back(w->handle);
    }
    return out;
}

void ForgetThreadWindows(DWORD threadId) {
    std::vector<std::shared_ptr<WindowRecord>> gone;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        // Records are gathered first and removed in a second loop, because RemoveRecordLocked
        // erases from the very map being walked here.
        for (auto& [h, w] : TheTables().windows) {
            if (w->threadId == threadId && !w->virtualWindow) gone.push_back(w);
        }
        for (auto& w : gone) RemoveRecordLocked(w);
    }
    // This must run without the table lock. UnpublishWindow may join the receiver thread, and that
    // thread takes the table lock in GetLocalWindowInfo, so holding it here could leave both
    // waiting forever.
    for (auto& w : gone) {
        if (w->published) UnpublishWindow(w->handle);
        if (w->systemMenu) DestroyMenu(w->systemMenu);
    }
}

HWND CreateVirtualWindow(const std::u16string& className, const std::u16string& title) {
    auto w = std::make_shared<WindowRecord>();
    w->handle = MakeWindowHandle(GetCurrentProcessId(), TheTables().nextSequence++);
    w->virtualWindow = true;
    w->title = title;
    // This class record belongs to the one window and is not added to the class list, so it does
    // not become a registered class. Its count starts at 1 to balance the decrement in
    // RemoveRecordLocked.
    auto c = std::make_shared<ClassRecord>();
    c->name = className;
    c->windows = 1;
    w->windowClass = c;
    std::lock_guard<std::mutex> lock(TheTables().lock);
    w->order = TheTables().nextOrder++;
    TheTables().windows[w->handle] = w;
    return w->handle;
}

void DestroyVirtualWindow(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    // A handle of an ordinary window is ignored, since removing its record here would skip its
    // destroy messages and its directory entry.
    if (w && w->virtualWindow) RemoveRecordLocked(w);
}

bool NameMatches(LPCWSTR pattern, const std::u16string& name) {
    return pattern == nullptr || kv::text::EqualsNoCase(pattern, name);
}

bool ClassNameFromArgument(LPCWSTR className, std::u16string* name) {
    if (className == nullptr) return false;
    // A text name is handed back as given, without checking that such a class exists; only an atom
    // has to be looked up.
    if (!IsAtom(className)) {
        *name = className;
        return true;
    }
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto c = FindClassLocked(className, nullptr, false);
    if (!c) return false;
    *name = c->name;
    return true;
}

// Used by the boxes and dialogs: a window of this process or a live one of another process.
bool IsExistingWindow(HWND window) { return IsWindow(window) != FALSE; }

}  // namespace kv::platform::detail

// ---- classes ----

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (wc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Widens the older structure so that both registration calls share the checks in AddClass. The
    // small icon, which WNDCLASSW lacks, stays null.
    WNDCLASSEXW ex{};
    ex.cbSize = sizeof(ex);
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return AddClass(ex);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // cbSize tells which layout the caller filled in, so any other size is refused before the
    // remaining fields are trusted to be where this code expects them.
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return AddClass(*wc);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto c = FindClassLocked(className, instance, true);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Each window in the table holds one count on its class, so a class can go only after
    // RemoveRecordLocked has run for the last of its windows.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    TheTables().classes.erase(std::find(TheTables().classes.begin(), TheTables().classes.end(), c));
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* wc) {
    if (className == nullptr || wc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto c = FindClassLocked(className, instance, true);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = WNDCLASSEXW{};
    // Only what AddClass stored can be reported; class extra bytes, cursor, background and menu
    // name stay zero. The name pointer leads into the class record and is not a copy, so the
    // caller must not free it or keep it beyond the class.
    wc->cbSize = sizeof(WNDCLASSEXW);
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbWndExtra = c->windowExtra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hIconSm = c->smallIcon;
    wc->lpszClassName = c->name.c_str();
    return TRUE;
}

int GetClassNameW(HWND window, LPWSTR buffer, int maxChars) {
    std::u16string name;
    if (auto w = Find(window)) {
        name = w->windowClass->name;
    } else {
        // The handle is not in this process's table, so the directory is asked. For a dead handle
        // of this process FindOtherProcessWindow answers false without reading the directory file.
        PublishedWindow remote;
        if (!FindOtherProcessWindow(window, &remote)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        name = remote.className;
    }
    int copied = 0;
    // Fails only for a null buffer or a size below 1; a class name cut to fit counts as success.
    if (!CopyOut(name, buffer, maxChars, &copied)) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return copied;
}

// ---- creation and destruction ----

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
    if (className == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A null parent, the desktop and HWND_MESSAGE all mean that there is no parent record to look
    // up. WS_CHILD contradicts the first two and is refused; with HWND_MESSAGE it is let through,
    // but the record's child flag stays false.
    const bool messageOnly = parent == HWND_MESSAGE;
    const bool topLevel = parent == nullptr || parent == kDesktop || messageOnly;
    if (topLevel && (style & WS_CHILD) && !messageOnly) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    // The queue has to exist before the window can be found, because posting to a thread without a
    // queue fails.
    EnsureThreadQueue();

    auto w = std::make_shared<WindowRecord>();
    w->handle = MakeWindowHandle(GetCurrentProcessId(), TheTables().nextSequence++);
    w->title = windowName ? std::u16string(windowName) : std::u16string();
    w->threadId = GetCurrentThreadId();
    w->messageOnly = messageOnly;
    w->instance = instance;
    w->style = style;
    w->exStyle = exStyle;
    w->visible = (style & WS_VISIBLE) != 0;
    w->minimized = (style & WS_MINIMIZE) != 0;
    // CW_USEDEFAULT becomes 0 for position and size alike: a default x with width 300 gives left 0
    // and right 300.
    w->rect = RECT{x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y, 0, 0};
    w->rect.right = w->rect.left + (width == CW_USEDEFAULT ? 0 : width);
    w->rect.bottom = w->rect.top + (height == CW_USEDEFAULT ? 0 : height);
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        // Registered classes win over built-in ones. A built-in control class is added to the
        // class list when a window first asks for it by name; an atom is not tried there, as that
        // lookup needs text.
        auto c = FindClassLocked(className, instance, false);
        if (!c && !IsAtom(className)) {
            WNDPROC proc = nullptr;
            int extra = 0;
            if (FindBuiltInClass(className, &proc, &extra)) {
                c = std::make_shared<ClassRecord>();
                c->name = className;
                c->atom = TheTables().nextAtom++;
                c->proc = proc;
                c->windowExtra = extra;
                TheTables().classes.push_back(c);
            }
        }
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (!topLevel) {
            // The parent must be alive and not on its way out; otherwise the new window would miss
            // the list of children or owned windows that the parent's destruction works from.
            auto p = FindLocked(parent);
            if (!p || p->destroying || p->virtualWindow) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            w->child = (style & WS_CHILD) != 0;
            // An owned window's owner is a top-level window: given a child, its top-level ancestor owns
            // it, so the owned window goes when that one is destroyed.
            while (!w->child && p->child) {
                auto up = FindLocked(p->parent);
                if (!up) break;
                p = up;
            }
            w->parent = p->handle;
            // For a child the menu argument carries its control id; for other windows it is only
            // passed on in the CREATESTRUCTW.
            if (w->child) w->id = reinterpret_cast<UINT_PTR>(menuOrId);
        }
        // The procedure is copied from the class, so replacing it later through GWLP_WNDPROC
        // affects this window alone. The extra bytes start as zero.
        w->windowClass = c;
        w->proc = c->proc;
        w->extra.assign(static_cast<size_t>(c->windowExtra), 0);
        ++c->windows;
        w->order = TheTables().nextOrder++;
        // From here on the handle can be looked up, which must come before the hooks and creation
        // messages below, since their code may already use it.
        TheTables().windows[w->handle] = w;
    }

    // The structure lives on this stack frame, so a procedure may use the pointer only while it
    // handles the message and must copy what it wants to keep. Position and size are the resolved
    // values, not CW_USEDEFAULT.
    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menuOrId;
    cs.hwndParent = messageOnly ? HWND_MESSAGE : parent;
    cs.x = w->rect.left;
    cs.y = w->rect.top;
    cs.cx = w->rect.right - w->rect.left;
    cs.cy = w->rect.bottom - w->rect.top;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    const LPARAM csParam = reinterpret_cast<LPARAM>(&cs);

    CBT_CREATEWNDW cbt{&cs, nullptr};
    const bool refusedByHook = CallCbtHooks(HCBT_CREATEWND, reinterpret_cast<WPARAM>(w->handle),
                                            reinterpret_cast<LPARAM>(&cbt)) != 0;
    // A hook's refusal short-circuits WM_NCCREATE. The window has no directory entry yet, so only
    // the record and its messages are cleared; destroying is set first so that DestroyWindow
    // called from WM_NCDESTROY returns at once.
    if (refusedByHook || Call(w, WM_NCCREATE, 0, csParam) == FALSE) {
        {
            std::lock_guard<std::mutex> lock(TheTables().lock);
            w->destroying = true;
        }
        Call(w, WM_NCDESTROY, 0, 0);
        {
            std::lock_guard<std::mutex> lock(TheTables().lock);
            RemoveRecordLocked(w);
        }
        ForgetWindowMessages(w->threadId, w->handle);
        return nullptr;
    }
    // By now the procedure may have created children, so a refusal takes down the whole tree
    // rather than just this record.
    if (Call(w, WM_CREATE, 0, csParam) == -1) {
        {
            std::lock_guard<std::mutex> lock(TheTables().lock);
            w->destroying = true;
        }
        DestroyTree(w);
        return nullptr;
    }
    // Child windows stay private to the process. Top-level, owned and message-only windows are
    // listed for others, and only after WM_CREATE has succeeded, so nobody finds a half-built
    // window.
    if (!w->child) {
        PublishedWindow published;
        {
            std::lock_guard<std::mutex> lock(TheTables().lock);
            if (w->destroying || !FindLocked(w->handle)) return nullptr;  // destroyed inside WM_CREATE
            // The flag and the copied fields are set in one locked step, and publishing follows
            // unlocked because it works on files and may start the receiver. If publishing fails
            // the flag stays set, which does no harm: UnpublishWindow returns when it finds no
            // entry.
            w->published = true;
            published.handle = w->handle;
            published.processId = GetCurrentProcessId();
            published.threadId = w->threadId;
            published.messageOnly = w->messageOnly;
            published.className = w->windowClass->name;
            published.title = w->title;
        }
        PublishWindow(published);
    }
    return w->handle;
}

// Works in a fixed order: mark the window, withdraw it from the directory, destroy the windows it
// owns, then send the destroy messages down its own tree. Only the thread that created the window
// may do this.
BOOL DestroyWindow(HWND window) {
    std::shared_ptr<WindowRecord> w;
    std::vector<std::shared_ptr<WindowRecord>> owned;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        w = FindLocked(window);
        if (!w || w->virtualWindow) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying) return TRUE;  // already on its way out (DestroyWindow inside WM_DESTROY)
        w->destroying = true;
        // Owned windows are collected here but destroyed after the lock is released, since the
        // recursive call takes it again. Children are left to DestroyTree, which needs them after
        // WM_DESTROY.
        owned = ListLocked([&](const WindowRecord& r) { return !r.child && r.parent == window; });
    }
    // Withdrawn before any destroy message, so other processes stop finding the window and the
    // receiver drops datagrams for it. It may join the receiver thread, so the table lock must be
    // free here.
    if (w->published) UnpublishWindow(window);
    for (auto& o : owned) DestroyWindow(o->handle);  // owned windows go first, as on Windows
    DestroyTree(w);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    if (window == nullptr) return FALSE;
    if (Find(window)) return TRUE;  // also while it is being destroyed, as on Windows
    // A handle with this process's id that is missing from the table is dead, and no directory
    // lookup could change that.
    if (IsWindowHandleOfThisProcess(window)) return FALSE;
    PublishedWindow remote;
    return FindOtherProcessWindow(window, &remote) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    if (auto w = Find(window)) {
        if (processId) *processId = GetCurrentProcessId();
        return w->threadId;
    }
    // A remote window's thread id comes from its directory entry. When the window is not found
    // either way, *processId is left unwritten.
    PublishedWindow remote;
    if (!IsWindowHandleOfThisProcess(window) && FindOtherProcessWindow(window, &remote)) {
        if (processId) *processId = remote.processId;
        return remote.threadId;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

HWND GetDesktopWindow() { return kDesktop; }

HWND GetParent(HWND window) {
    auto w = Find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->parent;  // the parent of a child, the owner of an owned window
}

HWND GetAncestor(HWND window, UINT flags) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w) return nullptr;
    // A window that is not a child gets the desktop here, even when it is owned, whereas GetParent
    // returns the owner.
    if (flags == GA_PARENT) return w->child ? w->parent : kDesktop;
    while (w->child) {
        auto p = FindLocked(w->parent);
        if (!p) break;
        w = p;
    }
    return w->handle;
}

BOOL IsChild(HWND parent, HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    // Climbs parent links at any depth but stops at the first window that is not a child, so being
    // owned does not count, and a window is not its own child.
    while (w && w->child) {
        if (w->parent == parent) return TRUE;
        w = FindLocked(w->parent);
    }
    return FALSE;
}

// ---- window data ----

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w || w->virtualWindow) {
        // Another process's data is never handed out: it could only be a pointer of that process.
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The named indexes are negative and offsets into the extra bytes start at 0, so the two
    // cannot collide.
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
        case GWLP_ID: return static_cast<LONG_PTR>(w->id);
        // The cast through LONG extends the sign: with a 32-bit LONG, style 0x80000000 comes back
        // as a negative number, not as a large positive one.
        case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
        case GWLP_USERDATA: return w->userData;
        default: break;
    }
    // The whole value must fit: with 16 extra bytes and an 8-byte LONG_PTR, index 8 is the last
    // one accepted, because 9 + 8 exceeds 16. The sign test comes first, since casting a negative
    // index to size_t would make it huge.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR value;
    std::memcpy(&value, w->extra.data() + index, sizeof(value));
    return value;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w || w->virtualWindow) {
        SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    switch (index) {
        case GWLP_WNDPROC:
            // A null procedure is refused because Call would then answer 0 to every message.
            if (value == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            previous = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return previous;
        case GWLP_HINSTANCE:
            previous = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return previous;
        case GWLP_ID:
            previous = static_cast<LONG_PTR>(w->id);
            w->id = static_cast<UINT_PTR>(value);
            return previous;
        case GWL_STYLE:
            previous = static_cast<LONG_PTR>(static_cast<LONG>(w->style));
            // Only the stored style changes. The child, visible and minimized fields were derived
            // from it at creation and keep their values.
            w->style = static_cast<DWORD>(value);
            return previous;
        case GWL_EXSTYLE:
            previous = static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
            w->exStyle = static_cast<DWORD>(value);
            return previous;
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = value;
            return previous;
        case GWLP_HWNDPARENT:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        default: break;
    }
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // The old value is read before it is overwritten. memcpy is used because an offset into the
    // extra bytes need not be aligned for a LONG_PTR.
    std::memcpy(&previous, w->extra.data() + index, sizeof(previous));
    std::memcpy(w->extra.data() + index, &value, sizeof(value));
    return previous;
}

LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

// ---- default processing ----

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // CreateWindowExW takes FALSE from WM_NCCREATE as a refusal, so windows that pass the
        // message on here depend on this TRUE.
        case WM_NCCREATE: return TRUE;
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are reserved for the system, so they are
            // masked off: 0xF063 still matches SC_CLOSE, 0xF060.
            switch (wParam & 0xFFF0) {
                // Sent as WM_CLOSE rather than destroying directly, so the window's own procedure
                // can ask the user or decline.
                case SC_CLOSE: SendMessageW(window, WM_CLOSE, 0, 0); break;
                case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
                case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
                default: break;
            }
            return 0;
        case WM_SETTEXT: {
            // lParam is a pointer: only ever taken from a message of this process.
            if (kv::platform::IsMessageFromOtherProcess()) return FALSE;
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            std::u16string title = text ? std::u16string(text) : std::u16string();
            bool published = false;
            {
                std::lock_guard<std::mutex> lock(TheTables().lock);
                auto w = FindLocked(window);
                if (!w) return FALSE;
                w->title = title;
                published = w->published;
            }
            // The directory copy follows once the table lock is released, because updating it
            // takes the cross-process file lock.
            if (published) UpdatePublishedTitle(window, title);
            return TRUE;
        }
        case WM_GETTEXT: {
            // Here lParam is the buffer to write to, and an address from another process means
            // nothing in this one.
            if (kv::platform::IsMessageFromOtherProcess()) return 0;
            auto w = Find(window);
            if (!w) return 0;
            std::u16string title;
            {
                std::lock_guard<std::mutex> lock(TheTables().lock);
                title = w->title;
            }
            int copied = 0;
            // Clamped before the cast to int: a larger size could turn negative, and CopyOut would
            // then copy nothing.
            CopyOut(title, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF)),
                    &copied);
            return copied;
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> lock(TheTables().lock);
            auto w = FindLocked(window);
            // Counts UTF-16 units without the closing null, so a buffer for the full title needs
            // one more.
            return w ? static_cast<LRESULT>(w->title.size()) : 0;
        }
        case WM_SETFONT: {
            std::lock_guard<std::mutex> lock(TheTables().lock);
            if (auto w = FindLocked(window)) w->font = reinterpret_cast<void*>(wParam);
            return 0;
        }
        case WM_GETFONT: {
            std::lock_guard<std::mutex> lock(TheTables().lock);
            auto w = FindLocked(window);
            return w ? reinterpret_cast<LRESULT>(w->font) : 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORDLG:
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        default: return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Calls the procedure directly, without setting up a new message context, so a subclass
    // passing a message on keeps the context of the message being handled.
    return proc ? proc(window, message, wParam, lParam) : 0;
}

// ---- title ----

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    // Only windows of this process pass, since WM_SETTEXT carries a pointer that would be useless
    // elsewhere.
    if (!Find(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int maxChars) {
    std::u16string title;
    if (auto w = Find(window)) {
        // A window of this thread is asked, as Windows asks windows of its own process; a control such as a
        // password edit then answers for itself.
        if (w->threadId == GetCurrentThreadId() && !w->virtualWindow) {
            if (buffer == nullptr || maxChars <= 0) return 0;
            // Emptied first, so the caller gets a valid empty string even if the procedure ignores
            // WM_GETTEXT.
            buffer[0] = 0;
            return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(maxChars),
                                                 reinterpret_cast<LPARAM>(buffer)));
        }
        // For a window of another thread the stored title is read without sending a message, so
        // this call does not wait for that thread to respond.
        std::lock_guard<std::mutex> lock(TheTables().lock);
        title = w->title;
    } else {
        PublishedWindow remote;
        if (!FindOtherProcessWindow(window, &remote)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            if (buffer && maxChars > 0) buffer[0] = 0;
            return 0;
        }
        title = remote.title;
    }
    int copied = 0;
    CopyOut(title, buffer, maxChars, &copied);
    return copied;
}

int GetWindowTextLengthW(HWND window) {
    if (auto w = Find(window)) {
        if (w->threadId == GetCurrentThreadId() && !w->virtualWindow)
            return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
        // As in GetWindowTextW, only this thread's own windows are asked; others answer from the
        // stored title or, for another process, from the directory entry.
        std::lock_guard<std::mutex> lock(TheTables().lock);
        return static_cast<int>(w->title.size());
    }
    PublishedWindow remote;
    if (FindOtherProcessWindow(window, &remote)) return static_cast<int>(remote.title.size());
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

// ---- system menu ----
namespace kv::platform::detail {
// The window's system menu, created on first use by the menu module; null for an unknown window.
HMENU SystemMenuSlot(HWND window, HMENU (*create)(), bool revert) {
    HMENU old = nullptr;
    HMENU result = nullptr;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        auto w = FindLocked(window);
        if (!w || w->virtualWindow) return nullptr;
        // Reverting only discards the current menu and returns null; the next call without revert
        // creates a fresh one.
        if (revert) {
            old = w->systemMenu;
            w->systemMenu = nullptr;
        } else {
            // create runs with the table lock held, so it must not call anything that takes that
            // lock. If it returns null, the slot stays empty and the next call tries again.
            if (!w->systemMenu) w->systemMenu = create();
            result = w->systemMenu;
        }
    }
    if (old) DestroyMenu(old);
    return result;
}
}  // namespace kv::platform::detail
