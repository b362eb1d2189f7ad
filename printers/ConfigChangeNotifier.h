#pragma once
// The hidden top-level window through which another running instance tells this one that the saved
// printer list changed. Every instance's printer list owns one; all of them share the window class
// below, which is how a sender finds the receivers (its own window excepted). The message is posted,
// never sent, so a sender never waits for a receiver; the receiver reacts on the thread that created
// the window (the user-interface thread) from its message loop.
#include "platform/types.h"
#include "printers/ConfigChangesSink.h"

class CConfigChangeNotifier {
public:
    static constexpr const WCHAR* kWindowClassName = u"{7E83FCC6-E629-4f64-92D5-60E1D8767A09}";
    static constexpr UINT kConfigChangedMessage = 0x400;       // WM_USER
    static constexpr WPARAM kConfigChangedWParam = 0x541231;

    // Registers the class and creates the window; without a window this instance only receives no
    // broadcasts (logged at error level).
    explicit CConfigChangeNotifier(CConfigChangesSink* sink);
    CConfigChangeNotifier(const CConfigChangeNotifier&) = delete;
    CConfigChangeNotifier& operator=(const CConfigChangeNotifier&) = delete;
    // Minimizes and destroys the window and unregisters the class (quietly while other windows of
    // the class exist in this process).
    virtual ~CConfigChangeNotifier();

    HWND GetWindow() const { return m_window; }

    // The class's window procedure. Acts only on the exact pair 0x400 / 0x541231 and only for the
    // notifier's own window; the message carries no pointer, the notifier comes from the window's
    // user data.
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    HWND m_window = nullptr;
    CConfigChangesSink* m_sink;
};
