#include "printers/ConfigChangeNotifier.h"

#include "foundation/DebugLog.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/window.h"

CConfigChangeNotifier::CConfigChangeNotifier(CConfigChangesSink* sink) : m_sink(sink) {
    const HINSTANCE instance = kv::platform::ThisModuleHandle();
    WNDCLASSW wc{};
    wc.style = 0;
    wc.lpfnWndProc = &CConfigChangeNotifier::WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClassName;
    // A second list in this process finds the class already registered by the first; it is the same
    // class with the same procedure, so the second list still gets its window.
    if (RegisterClassW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        KV_LOG(1, u"..\\ConfigChangeNotifier:24 [CConfigChangeNotifier::CConfigChangeNotifier] ",
               u"Notifier: RegisterClass '%s' failed with error %u.", kWindowClassName, GetLastError());
        return;
    }
    m_window = CreateWindowExW(0, kWindowClassName, u"", 0, 0, 0, 1, 1, GetDesktopWindow(), nullptr, instance, this);
    if (m_window == nullptr) {
        KV_LOG(1, u"..\\ConfigChangeNotifier:30 [CConfigChangeNotifier::CConfigChangeNotifier] ",
               u"Notifier: CreateWindow failed with error %u.", GetLastError());
        UnregisterClassW(kWindowClassName, instance);
        return;
    }
    UpdateWindow(m_window);
    ShowWindow(m_window, SW_HIDE);
    KV_LOG(4, u"..\\ConfigChangeNotifier:37 [CConfigChangeNotifier::CConfigChangeNotifier] ",
           u"Configuration changes notifier initialized.");
}

CConfigChangeNotifier::~CConfigChangeNotifier() {
    if (m_window == nullptr) return;
    ShowWindow(m_window, SW_MINIMIZE);
    DestroyWindow(m_window);
    m_window = nullptr;
    if (!UnregisterClassW(kWindowClassName, kv::platform::ThisModuleHandle())) {
        const DWORD error = GetLastError();
        // Other notifiers of this process still use the class: normal.
        if (error != ERROR_CLASS_HAS_WINDOWS)
            KV_LOG(1, u"..\\ConfigChangeNotifier:50 [CConfigChangeNotifier::~CConfigChangeNotifier] ",
                   u"Notifier: UnregisterClass failed with error %u.", error);
    }
}

LRESULT CConfigChangeNotifier::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        // A window of the class is published to other processes, which can post it any message. A
        // WM_CREATE from there carries a number, not creation data of ours: never follow it.
        if (kv::platform::IsMessageFromOtherProcess()) return 0;
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (create == nullptr) return -1;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == kConfigChangedMessage && wParam == kConfigChangedWParam) {
        // The notifier comes from the window's own user data, never from the message: a broadcast of
        // another process carries integers only.
        auto* notifier = reinterpret_cast<CConfigChangeNotifier*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (notifier == nullptr) {
            KV_LOG(1, u"..\\ConfigChangeNotifier:67 [CConfigChangeNotifier::WindowProc] ",
                   u"Notifier: Invalid sink/window assignment.");
            return -1;
        }
        if (notifier->m_window == window && notifier->m_sink != nullptr) notifier->m_sink->OnConfigChanged();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
