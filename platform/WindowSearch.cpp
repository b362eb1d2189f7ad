// Finding and enumerating windows of this process and of the other processes of the state folder.
#include <functional>

#include "platform/WindowTable.h"

namespace {
using namespace kv::platform::detail;
}  // namespace

// ---- searches ----

namespace {

// A copy of what a search compares, so that matching and callbacks can run without holding the
// table lock.
struct Candidate {
    HWND handle;
    std::u16string className;
    std::u16string title;
};

// Lists this process's windows first, then those of other processes. The parent picks the kind:
// HWND_MESSAGE for message-only windows, null or the desktop for top-level ones, anything else for
// its direct children, which are taken from this process alone.
std::vector<Candidate> Candidates(HWND parent) {
    EnsureTaskbarWindow();
    std::vector<Candidate> out;
    const bool messageOnly = parent == HWND_MESSAGE;
    const bool topLevel = parent == nullptr || parent == kDesktop;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        auto list = ListLocked([&](const WindowRecord& r) {
            if (messageOnly) return r.messageOnly;
            if (topLevel) return IsTopLevel(r);
            return r.child && r.parent == parent;
        });
        for (auto& w : list) out.push_back({w->handle, w->windowClass->name, w->title});
    }
    if (messageOnly || topLevel) {
        for (auto& remote : OtherProcessWindows()) {
            // The remote list mixes both kinds, so each entry must match the kind asked for.
            if (remote.messageOnly == messageOnly) out.push_back({remote.handle, remote.className, remote.title});
        }
    }
    return out;
}

}  // namespace

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
    std::u16string classText;
    // A null class name skips this step and matches every class in the loop below.
    if (className != nullptr && !ClassNameFromArgument(className, &classText)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    auto list = Candidates(parent);
    size_t start = 0;
    if (childAfter != nullptr) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Candidate& c) { return c.handle == childAfter; });
        if (it == list.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // The search resumes one past childAfter: a match at index 2 continues at 3. Passing each
        // result back in thus walks through all matches.
        start = static_cast<size_t>(it - list.begin()) + 1;
    }
    for (size_t i = start; i < list.size(); ++i) {
        if ((className == nullptr || kv::text::EqualsNoCase(classText, list[i].className)) &&
            NameMatches(windowName, list[i].title)) {
            return list[i].handle;
        }
    }
    // Clearing the error lets a caller tell "no match" from a bad class name or an unknown
    // childAfter, which also return null.
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    return FindWindowExW(nullptr, nullptr, className, windowName);
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
    if (callback == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Works on a finished list with the lock released, so the callback may call other window
    // functions. A callback that stops early makes the result FALSE.
    for (auto& c : Candidates(nullptr)) {
        if (!callback(c.handle, lParam)) return FALSE;
    }
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
    if (callback == nullptr) return FALSE;
    // Handles are gathered first and called back after unlocking. A callback may destroy a window
    // that is still in the list, so a later handle can be stale when it is passed on.
    std::vector<HWND> handles;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        // Depth first in creation order: each child, then its own descendants.
        std::function<void(HWND)> walk = [&](HWND p) {
            // The recursion stays under the one lock taken above. If the parent has children A and
            // B, and A has child A1, the order is A, A1, B.
            for (auto& w : ListLocked([&](const WindowRecord& r) { return r.child && r.parent == p; })) {
                handles.push_back(w->handle);
                walk(w->handle);
            }
        };
        walk(parent);
    }
    for (HWND h : handles) {
        if (!callback(h, lParam)) return FALSE;
    }
    return TRUE;
}

HWND GetWindow(HWND window, UINT command) {
    std::lock_guard<std::mutex> lock(TheTables().lock);
    auto w = FindLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The parent field holds the owner for a window that is not a child, so a child has no owner
    // to report.
    if (command == GW_OWNER) return w->child ? nullptr : w->parent;
    if (command == GW_CHILD) {
        auto children = ListLocked([&](const WindowRecord& r) { return r.child && r.parent == window; });
        return children.empty() ? nullptr : children.front()->handle;
    }
    // Siblings are the children of the same parent, or the top-level windows of this process.
    auto siblings = ListLocked([&](const WindowRecord& r) {
        return w->child ? (r.child && r.parent == w->parent) : IsTopLevel(r);
    });
    // Guards front and back below, which must not be called on an empty vector.
    if (siblings.empty()) return nullptr;
    if (command == GW_HWNDFIRST) return siblings.front()->handle;
    if (command == GW_HWNDLAST) return siblings.back()->handle;
    // The ends of the list do not wrap: next after the last and previous before the first are
    // null. An unsupported command also ends in null.
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i]->handle != window) continue;
        if (command == GW_HWNDNEXT) return i + 1 < siblings.size() ? siblings[i + 1]->handle : nullptr;
        if (command == GW_HWNDPREV) return i > 0 ? siblings[i - 1]->handle : nullptr;
    }
    return nullptr;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM lParam) {
    if (callback == nullptr) return FALSE;
    std::vector<HWND> handles;
    {
        std::lock_guard<std::mutex> lock(TheTables().lock);
        // Covers this process's records only. A thread without top-level windows gives no
        // callbacks and still returns TRUE.
        for (auto& w : ListLocked([&](const WindowRecord& r) { return IsTopLevel(r) && r.threadId == threadId; })) {
            handles.push_back(w->handle);
        }
    }
    for (HWND h : handles) {
        if (!callback(h, lParam)) return FALSE;
    }
    return TRUE;
}

