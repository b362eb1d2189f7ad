/*
 * Controls the taskbar, tray icons, missing icon resources and folder browsers, each kept in a
 * shared state with its own lock. State is changed under the lock, while windows are created or
 * destroyed and loops woken after it is released. The locks are not recursive, so a function that
 * calls another one here must not hold the tray lock.
 */
#include "tests/interface/shell.h"

#include <mutex>

#include "platform/IconsInternal.h"
#include "platform/MessageLoopHook.h"
#include "platform/ShellInternal.h"
#include "platform/WindowInternal.h"
#include "platform/messages.h"

namespace kv::platform {
namespace {

detail::TrayState& Tray() { return detail::TheTrayState(); }

void ClearMissingIcons() {
    detail::MissingIcons& missing = detail::TheMissingIcons();
    std::lock_guard<std::mutex> lock(missing.lock);
    missing.ids.clear();
}

}  // namespace

void ResetFolderBrowsersForTesting() {
    detail::FolderBrowserState& state = detail::TheFolderBrowserState();
    {
        std::lock_guard<std::mutex> lock(state.lock);
        state.scripted.clear();
        state.log.clear();
        // Each open browser is marked answered before the list is emptied and the loops are woken,
        // so a woken loop finds its answer.
        for (auto& open : state.open) open->answered = true;
        state.open.clear();
    }
    detail::WakeModalLoops();
}

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard<std::mutex> lock(Tray().lock);
    return Tray().icons;
}

std::vector<TrayCall> TrayCalls() {
    std::lock_guard<std::mutex> lock(Tray().lock);
    return Tray().calls;
}

void SetTaskbarPresent(bool present) {
    HWND gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(Tray().lock);
        Tray().taskbarPresent = present;
        if (!present) {
            // The handle is taken out under the lock and destroyed afterwards. If the taskbar was
            // already absent it is null and nothing is destroyed.
            gone = Tray().taskbarWindow;
            Tray().taskbarWindow = nullptr;
            Tray().icons.clear();
        }
    }
    if (gone) detail::DestroyVirtualWindow(gone);
    if (present) detail::EnsureTaskbarWindow();
}

void RestartTaskbar() {
    // Going absent first is what drops the icons and the old window; setting present alone keeps
    // both.
    SetTaskbarPresent(false);
    SetTaskbarPresent(true);
    const UINT taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
    if (taskbarCreated == 0) return;
    for (HWND window : detail::LocalTopLevelWindows()) PostMessageW(window, taskbarCreated, 0, 0);
}

void SetIconMissingForTesting(UINT id, bool missing) {
    detail::MissingIcons& icons = detail::TheMissingIcons();
    std::lock_guard<std::mutex> lock(icons.lock);
    if (missing) {
        icons.ids.insert(id);
    } else {
        icons.ids.erase(id);
    }
}

void ResetShellForTesting() {
    SetTaskbarPresent(true);
    {
        std::lock_guard<std::mutex> lock(Tray().lock);
        // Needed because making the taskbar present does not remove icons already there.
        Tray().icons.clear();
        Tray().calls.clear();
    }
    ClearMissingIcons();
}

}  // namespace kv::platform
