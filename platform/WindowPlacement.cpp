// Visibility, placement and focus of windows: recorded, since nothing is drawn.
#include <algorithm>

#include "platform/WindowTable.h"

namespace {
using namespace kv::platform::detail;
}  // namespace

// ---- visibility, placement, focus ----

BOOL ShowWindow(HWND window, int command) {
    // An unknown handle and a record marked virtualWindow fail alike, before any state changes.
    auto w = Find(window);
    if (!w || w->virtualWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasVisible, wasMinimized, visible, minimized;
    {
        // The states before and after are copied into locals under the lock, so that the messages
        // go out once it is released. A handler that calls back into, say, IsWindowVisible takes
        // the same std::mutex, which a thread must not lock twice.
        std::lock_guard<std::mutex> lock(TheTables().lock);
        wasVisible = w->visible;
        wasMinimized = w->minimized;
        switch (command) {
            case SW_HIDE: w->visible = false; break;
            // Minimizing also makes the window visible, so a hidden window minimized this way gets
            // both WM_SHOWWINDOW and WM_SIZE below.
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
            case SW_SHOWMINNOACTIVE:
                w->visible = true;
                w->minimized = true;
                break;
            // The minimized flag is left alone here: a minimized window that is shown stays
            // minimized.
            case SW_SHOW:
            case SW_SHOWNA:
                w->visible = true;
                break;
            // Other commands, such as SW_RESTORE, show the window and end the minimized state.
            // SW_SHOWMAXIMIZED lands here too, with the rectangle unchanged.
            default:
                w->visible = true;
                w->minimized = false;
                break;
        }
        visible = w->visible;
        minimized = w->minimized;
        // The style bits mirror the two flags and must change with them under the same lock.
        if (visible) w->style |= WS_VISIBLE; else w->style &= ~WS_VISIBLE;
        if (minimized) w->style |= WS_MINIMIZE; else w->style &= ~WS_MINIMIZE;
    }
    if (visible != wasVisible) SendMessageW(window, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    if (minimized && !wasMinimized) SendMessageW(window, WM_SIZE, SIZE_MINIMIZED, 0);
    // The stored rectangle is not touched by minimizing, so the restored size is the earlier one.
    // Width goes in the low word and height in the high word: 800 by 600 gives 0x02580320.
    if (!minimized && wasMinimized) {
        RECT r;
        GetClientRect(window, &r);
        SendMessageW(window, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(r.right), static_cast<WORD>(r.bottom)));
    }
    // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) { return Find(window) ? TRUE : FALSE; }

// Climbs from a child through its parents until a window that is not a child. One hidden link, or
// a parent that is no longer found, makes the answer FALSE.
BOOL IsWindowVisible(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    while (w) {
        if (!w->visible) return FALSE;
        if (!w->child) return TRUE;
        w = FindLocked(w->parent);
    }
    return FALSE;
}

BOOL IsIconic(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    return w && w->minimized ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        auto w = FindLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) w->style &= ~WS_DISABLED; else w->style |= WS_DISABLED;
    }
    // Sends only on a real change. A disabled window with enable TRUE compares true with false and
    // is told; an enabled one compares false with false and is not.
    if (wasDisabled != !enable) SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    // As with ShowWindow, this reports the earlier state, so FALSE can mean either that the window
    // was enabled or that the handle is unknown.
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        auto w = FindLocked(window);
        if (!w || w->virtualWindow) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // A move keeps the size: {10, 20, 110, 70} moved to 50, 60 becomes {50, 60, 150, 110}.
        if (!(flags & SWP_NOMOVE)) {
            const LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
            w->rect = RECT{x, y, x + width, y + height};
        }
        // Must follow the move, since it measures from the new left and top. With a size of 200 by
        // 100 the example ends as {50, 60, 250, 160}.
        if (!(flags & SWP_NOSIZE)) {
            w->rect.right = w->rect.left + cx;
            w->rect.bottom = w->rect.top + cy;
        }
        // Only the topmost style is recorded; any other insertAfter value changes nothing.
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
            if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
        }
    }
    // Runs after the lock is released because ShowWindow locks again and sends messages. If both
    // flags are set, the window ends hidden.
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

// SWP_NOZORDER keeps the null insertAfter from being looked at. The repaint argument is ignored.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w || rect == nullptr) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = w->rect;
    // A child's rectangle is stored relative to its parent's client area, so the parent's client
    // origin is added to reach screen coordinates.
    if (w->child) {
        if (auto p = FindLocked(w->parent)) {
            const POINT origin = ClientOriginLocked(p);
            *rect = RECT{rect->left + origin.x, rect->top + origin.y, rect->right + origin.x, rect->bottom + origin.y};
        }
    }
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w || rect == nullptr) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The client area is the stored rectangle less the insets, moved to 0, 0. Clamping keeps it
    // from going negative: width 10 with insets of 8 on both sides gives -6, reported as 0.
    const RECT insets = NonClientInsets(w->style, w->exStyle);
    const LONG width = w->rect.right - w->rect.left - insets.left - insets.right;
    const LONG height = w->rect.bottom - w->rect.top - insets.top - insets.bottom;
    *rect = RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w || point == nullptr) return FALSE;
    const POINT origin = ClientOriginLocked(w);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w || point == nullptr) return FALSE;
    const POINT origin = ClientOriginLocked(w);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    // A null window stands for the screen, whose origin stays 0, 0. For a window, converting the
    // point 0, 0 yields its client origin.
    POINT fromOrigin{0, 0}, toOrigin{0, 0};
    if (from != nullptr && !ClientToScreen(from, &fromOrigin)) return 0;
    if (to != nullptr && !ClientToScreen(to, &toOrigin)) return 0;
    // With origins 100, 50 and 30, 20 the offset is 70, 30, so the point 5, 5 becomes 75, 35.
    const LONG dx = fromOrigin.x - toOrigin.x, dy = fromOrigin.y - toOrigin.y;
    for (UINT i = 0; points != nullptr && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // Each offset keeps its low 16 bits, so -1 travels as 0xFFFF. Zero is also the result for two
    // equal origins, not just for a failure.
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

// Reverses the inset subtraction of GetClientRect, growing a wanted client rectangle to the window
// rectangle. The menu argument has no effect.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD exStyle) {
    if (rect == nullptr) return FALSE;
    const RECT insets = NonClientInsets(style, exStyle);
    *rect = RECT{rect->left - insets.left, rect->top - insets.top, rect->right + insets.right,
                 rect->bottom + insets.bottom};
    return TRUE;
}

// Right and bottom are exclusive: {0, 0, 10, 10} holds 9, 9 but not 10, 9.
BOOL PtInRect(const RECT* rect, POINT point) {
    return rect != nullptr && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
                   point.y < rect->bottom
               ? TRUE
               : FALSE;
}

BOOL SetForegroundWindow(HWND window) {
    // Counted before the handle is checked, so refused requests are included.
    ++TheTables().foregroundRequests;
    std::lock_guard<std::mutex> lock(TheTables().lock);
    if (!FindLocked(window)) return FALSE;
    TheTables().foreground = window;
    TheTables().active = window;
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    return TheTables().foreground;
}

HWND SetActiveWindow(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    if (!FindLocked(window)) return nullptr;
    HWND previous = TheTables().active;
    TheTables().active = window;
    return previous;
}

HWND SetFocus(HWND window) {
    HWND previous;
    bool notifyOld = false, notifyNew = false;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        auto w = FindLocked(window);
        // A null window is allowed and clears the focus; only a non-null handle without a record
        // is an error.
        if (window != nullptr && !w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        previous = TheTables().focus;
        if (previous == window) return previous;
        // Stored before the messages are sent, so a handler that calls GetFocus already sees the
        // new window.
        TheTables().focus = window;
        const DWORD me = GetCurrentThreadId();
        auto old = FindLocked(previous);
        notifyOld = old && old->threadId == me && !old->destroying;
        notifyNew = w && w->threadId == me;
    }
    // Only windows of the calling thread are told, as only they share its input state on Windows.
    if (notifyOld) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (notifyNew) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    return TheTables().focus;
}

BOOL BringWindowToTop(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    // Checks the handle only; no order is changed.
    return FindLocked(window) ? TRUE : FALSE;
}

BOOL GetCursorPos(POINT* point) {
    if (point == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(TheTables().lock);
    *point = TheTables().cursor;
    return TRUE;
}
