// The notification-area recorder, the taskbar's presence and restart, and dummy icons.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/WindowInternal.h"
#include "platform/modules.h"
#include "platform/shell.h"

namespace {

// lock guards every field. No window function is called while it is held.
struct ShellState {
    std::mutex lock;
    bool taskbarPresent = true;
    HWND taskbarWindow = nullptr;
    std::vector<kv::platform::TrayIcon> icons;
    std::vector<kv::platform::TrayCall> calls;
    std::set<UINT> missingIcons;
    std::set<HICON> liveIcons;
    ULONG_PTR nextIcon = 0x50000;
};
ShellState& S() {
    static auto* s = new ShellState;  // never destroyed: windows and icons may go away during exit
    return *s;
}

std::u16string ReadTip(const NOTIFYICONDATAW& data) {
    const size_t limit = data.cbSize < sizeof(NOTIFYICONDATAW) ? 64 : 128;
    size_t n = 0;
    while (n < limit && data.szTip[n] != 0) ++n;
    return std::u16string(data.szTip, n);
}

HICON LoadDummyIcon(LPCWSTR name) {
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
    std::lock_guard<std::mutex> lock(S().lock);
    if (name == nullptr || (id < 0x10000 && S().missingIcons.count(static_cast<UINT>(id)))) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const HICON icon = reinterpret_cast<HICON>(S().nextIcon);
    S().nextIcon += 4;
    S().liveIcons.insert(icon);
    return icon;
}

}  // namespace

namespace kv::platform::detail {

void EnsureTaskbarWindow() {
    {
        std::lock_guard<std::mutex> lock(S().lock);
        if (!S().taskbarPresent || S().taskbarWindow != nullptr) return;
    }
    const HWND window = CreateVirtualWindow(u"Shell_TrayWnd", u"");
    std::lock_guard<std::mutex> lock(S().lock);
    if (S().taskbarPresent && S().taskbarWindow == nullptr) {
        S().taskbarWindow = window;
        return;
    }
    DestroyVirtualWindow(window);  // another thread was first, or the taskbar went away meanwhile
}

}  // namespace kv::platform::detail

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    kv::platform::TrayCall call;
    call.message = message;
    call.size = data->cbSize;
    BOOL result = FALSE;
    std::lock_guard<std::mutex> lock(S().lock);
    if (data->cbSize >= NOTIFYICONDATAW_V1_SIZE) {
        call.flags = data->uFlags;
        call.window = data->hWnd;
        call.id = data->uID;
        if (data->uFlags & NIF_TIP) call.tip = ReadTip(*data);
        auto& icons = S().icons;
        auto it = std::find_if(icons.begin(), icons.end(), [&](const kv::platform::TrayIcon& i) {
            return i.window == data->hWnd && i.id == data->uID;
        });
        auto apply = [&](kv::platform::TrayIcon& icon) {
            if (data->uFlags & NIF_MESSAGE) icon.callbackMessage = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON) icon.icon = data->hIcon;
            if (data->uFlags & NIF_TIP) icon.tip = call.tip;
        };
        if (S().taskbarPresent) {
            switch (message) {
                case NIM_ADD:
                    if (it == icons.end()) {
                        kv::platform::TrayIcon icon;
                        icon.window = data->hWnd;
                        icon.id = data->uID;
                        apply(icon);
                        icons.push_back(icon);
                        result = TRUE;
                    }
                    break;
                case NIM_MODIFY:
                    if (it != icons.end()) {
                        apply(*it);
                        result = TRUE;
                    }
                    break;
                case NIM_DELETE:
                    if (it != icons.end()) {
                        icons.erase(it);
                        result = TRUE;
                    }
                    break;
                default: break;
            }
        }
    }
    call.result = result;
    S().calls.push_back(call);
    if (!result) SetLastError(ERROR_GEN_FAILURE);
    return result;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) { return LoadDummyIcon(name); }

HANDLE LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int, int, UINT) {
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return LoadDummyIcon(name);
}

BOOL DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> lock(S().lock);
    if (S().liveIcons.erase(icon) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace kv::platform {

// The system's code reaches the tray through "Shell_NotifyIconW" of "SHELL32.DLL", looked up at run time.
const SystemModuleRegistrar g_shell32("SHELL32.DLL", {{"Shell_NotifyIconW", ToFarProc(&Shell_NotifyIconW)}});

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard<std::mutex> lock(S().lock);
    return S().icons;
}

std::vector<TrayCall> TrayCalls() {
    std::lock_guard<std::mutex> lock(S().lock);
    return S().calls;
}

void SetTaskbarPresent(bool present) {
    HWND gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().lock);
        S().taskbarPresent = present;
        if (!present) {
            gone = S().taskbarWindow;
            S().taskbarWindow = nullptr;
            S().icons.clear();
        }
    }
    if (gone) detail::DestroyVirtualWindow(gone);
    if (present) detail::EnsureTaskbarWindow();
}

void RestartTaskbar() {
    SetTaskbarPresent(false);
    SetTaskbarPresent(true);
    const UINT taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
    if (taskbarCreated == 0) return;
    for (HWND window : detail::LocalTopLevelWindows()) PostMessageW(window, taskbarCreated, 0, 0);
}

void SetIconMissingForTesting(UINT id, bool missing) {
    std::lock_guard<std::mutex> lock(S().lock);
    if (missing) {
        S().missingIcons.insert(id);
    } else {
        S().missingIcons.erase(id);
    }
}

size_t LiveIconCount() {
    std::lock_guard<std::mutex> lock(S().lock);
    return S().liveIcons.size();
}

void ResetShellForTesting() {
    SetTaskbarPresent(true);
    std::lock_guard<std::mutex> lock(S().lock);
    S().icons.clear();
    S().calls.clear();
    S().missingIcons.clear();
}

}  // namespace kv::platform
