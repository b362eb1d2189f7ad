#pragma once
// The window table shared by the window functions (WindowManager.cpp, WindowPlacement.cpp, WindowSearch.cpp).
// Not for the system's code.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WindowInternal.h"
#include "platform/text.h"

namespace kv::platform::detail {

struct ClassRecord {
    std::u16string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    int windows = 0;
};

struct WindowRecord {
    HWND handle = nullptr;
    std::uint64_t order = 0;
    std::shared_ptr<ClassRecord> windowClass;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    std::u16string title;
    DWORD threadId = 0;
    HWND parent = nullptr;  // the parent of a child, the owner of an owned top-level window
    bool child = false;
    bool messageOnly = false;
    bool virtualWindow = false;
    bool published = false;
    bool destroying = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    RECT rect{};
    bool visible = false;
    bool minimized = false;
    HMENU systemMenu = nullptr;
    void* font = nullptr;  // WM_SETFONT / WM_GETFONT
};

// The tables live as long as the process (never destroyed), since threads may still use them while static
// destruction runs. lock guards the class table, the window table and the recorded focus state. Procedures are
// never called while it is held, so they may call back into any of these functions.
struct Tables {
    std::mutex lock;
    std::vector<std::shared_ptr<ClassRecord>> classes;
    std::map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::uint64_t nextOrder = 1;
    ATOM nextAtom = 0xC000;
    HWND foreground = nullptr;
    HWND active = nullptr;
    HWND focus = nullptr;
    POINT cursor{0, 0};
    std::atomic<unsigned> foregroundRequests{0};
    std::atomic<std::uint32_t> nextSequence{1};
};
Tables& TheTables();
inline const HWND kDesktop = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x10010));

inline bool IsAtom(LPCWSTR name) { return reinterpret_cast<ULONG_PTR>(name) < 0x10000; }

inline std::shared_ptr<ClassRecord> FindClassLocked(LPCWSTR name, HINSTANCE instance, bool exactInstance) {
    std::shared_ptr<ClassRecord> any;
    for (const auto& c : TheTables().classes) {
        const bool nameMatches = IsAtom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                              : kv::text::EqualsNoCase(c->name, name);
        if (!nameMatches) continue;
        if (c->instance == instance) return c;
        if (!any) any = c;
    }
    return exactInstance ? nullptr : any;
}

inline std::shared_ptr<WindowRecord> FindLocked(HWND window) {
    auto it = TheTables().windows.find(window);
    return it == TheTables().windows.end() ? nullptr : it->second;
}

inline std::shared_ptr<WindowRecord> Find(HWND window) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    return FindLocked(window);
}

// Windows in creation order that satisfy `pick`.
template <typename Pick>
std::vector<std::shared_ptr<WindowRecord>> ListLocked(Pick pick) {
    std::vector<std::shared_ptr<WindowRecord>> out;
    for (const auto& [handle, record] : TheTables().windows) {
        if (!record->destroying && pick(*record)) out.push_back(record);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
    return out;
}

inline bool IsTopLevel(const WindowRecord& w) { return !w.child && !w.messageOnly; }

// The frame a window's styles give it, as insets of its client area: caption, dialog or thick frame, border,
// client and static edges (the classic metrics of GetSystemMetrics).
constexpr LONG kCaptionHeight = 19;
inline RECT NonClientInsets(DWORD style, DWORD exStyle) {
    LONG frame = 0;
    if (style & WS_THICKFRAME) {
        frame = 4;
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME) || (style & 0x80u /* DS_MODALFRAME */ &&
                                                                            !(style & WS_CHILD))) {
        frame = 3;
    } else if (style & WS_BORDER) {
        frame = 1;
    }
    if (exStyle & WS_EX_CLIENTEDGE) frame += 2;
    if (exStyle & WS_EX_STATICEDGE) frame += 1;
    const LONG caption = (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
    return RECT{frame, frame + caption, frame, frame};
}

// The screen position of a window's client origin; the caller holds the table lock.
inline POINT ClientOriginLocked(const std::shared_ptr<WindowRecord>& w) {
    POINT origin{w->rect.left, w->rect.top};
    if (w->child) {
        if (auto p = FindLocked(w->parent)) {
            const POINT parentOrigin = ClientOriginLocked(p);
            origin.x += parentOrigin.x;
            origin.y += parentOrigin.y;
        }
    }
    const RECT insets = NonClientInsets(w->style, w->exStyle);
    origin.x += insets.left;
    origin.y += insets.top;
    return origin;
}

}  // namespace kv::platform::detail
