// The notification-area recorder and the taskbar's presence and restart.
#include <algorithm>
#include <mutex>

#include "platform/BoundedRecord.h"
#include "platform/ShellInternal.h"
#include "platform/WindowInternal.h"
#include "platform/modules.h"
#include "platform/shell.h"

namespace {

kv::platform::detail::TrayState& S() { return kv::platform::detail::TheTrayState(); }

std::u16string ReadTip(const NOTIFYICONDATAW& data) {
    // A smaller structure is taken for the older layout, whose tip has 64 characters. The limit
    // also ends a tip that has no terminator. The caller must have checked that cbSize covers at
    // least that older layout.
    const size_t limit = data.cbSize < sizeof(NOTIFYICONDATAW) ? 64 : 128;
    size_t n = 0;
    while (n < limit && data.szTip[n] != 0) ++n;
    return std::u16string(data.szTip, n);
}

}  // namespace

namespace kv::platform::detail {

TrayState& TheTrayState() {
    static auto* s = new TrayState;  // never destroyed: windows and icons may go away during exit
    return *s;
}

void EnsureTaskbarWindow() {
    {
        // The lock ends with this block, before the window is created. The state can change in
        // between, which is why both conditions are tested again under the second lock.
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
    // Held to the end, so the change to the icons and its entry in the record are one step for
    // other threads, and the iterator found below stays valid.
    std::lock_guard<std::mutex> lock(S().lock);
    // The fields past cbSize are read once the structure is known to be large enough. A smaller
    // one is still recorded, with its message and size, and fails.
    if (data->cbSize >= NOTIFYICONDATAW_V1_SIZE) {
        call.flags = data->uFlags;
        call.window = data->hWnd;
        call.id = data->uID;
        if (data->uFlags & NIF_TIP) call.tip = ReadTip(*data);
        auto& icons = S().icons;
        // An icon is identified by its window and id together; two windows may use the same id.
        auto it = std::find_if(icons.begin(), icons.end(), [&](const kv::platform::TrayIcon& i) {
            return i.window == data->hWnd && i.id == data->uID;
        });
        // Copies just the fields the flags name, so NIM_MODIFY with NIF_TIP alone keeps the icon's
        // image and callback message.
        auto apply = [&](kv::platform::TrayIcon& icon) {
            if (data->uFlags & NIF_MESSAGE) icon.callbackMessage = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON) icon.icon = data->hIcon;
            if (data->uFlags & NIF_TIP) icon.tip = call.tip;
        };
        // Without a taskbar no message changes anything and result stays FALSE.
        if (S().taskbarPresent) {
            switch (message) {
                case NIM_ADD:
                    // Adding an icon that is already there fails and leaves the existing one as it
                    // was.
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
    // Failed calls are recorded too, together with their outcome.
    call.result = result;
    kv::platform::AppendToRecord(S().calls, call);
    if (!result) SetLastError(ERROR_GEN_FAILURE);
    return result;
}

namespace kv::platform {

// The system's code reaches the tray through "Shell_NotifyIconW" of "SHELL32.DLL", looked up at run time.
const SystemModuleRegistrar g_shell32("SHELL32.DLL", {{"Shell_NotifyIconW", ToFarProc(&Shell_NotifyIconW)}});

}  // namespace kv::platform
