#pragma once
// The notification area's state (ShellNotifyIcon.cpp) and the folder browsers' (ShellBrowse.cpp). Not for the
// system's code.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace kv::platform::detail {

// lock guards every field. No window function is called while it is held.
struct TrayState {
    std::mutex lock;
    bool taskbarPresent = true;
    HWND taskbarWindow = nullptr;
    std::vector<TrayIcon> icons;
    std::vector<TrayCall> calls;
};
TrayState& TheTrayState();

// A browser waiting for the driver's answer.
struct WaitingFolderBrowser {
    std::u16string title;
    bool answered = false;
    std::optional<std::u16string> path;
};

// lock guards every field.
struct FolderBrowserState {
    std::mutex lock;
    std::deque<std::optional<std::u16string>> scripted;
    std::vector<FolderBrowserRecord> log;
    std::deque<std::shared_ptr<WaitingFolderBrowser>> open;
};
FolderBrowserState& TheFolderBrowserState();

}  // namespace kv::platform::detail
