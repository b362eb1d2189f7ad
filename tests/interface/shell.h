#pragma once
// The notification area, the icon resources and the folder browsers as tests set up and watch them.
#include <vector>

#include "platform/shell.h"

namespace kv::platform {

void ResetFolderBrowsersForTesting();

std::vector<TrayIcon> TrayIcons();
std::vector<TrayCall> TrayCalls();

// Absent: no "Shell_TrayWnd" window to find and every Shell_NotifyIconW call fails. Present by default.
void SetTaskbarPresent(bool present);
// A new taskbar: the icons are gone and "TaskbarCreated" is posted to every top-level window of this process.
void RestartTaskbar();

// Icon resources that fail to load (LoadIconW/LoadImageW return null with ERROR_RESOURCE_NAME_NOT_FOUND).
void SetIconMissingForTesting(UINT id, bool missing);

// Present taskbar, no icons, no calls recorded, no missing icon resources.
void ResetShellForTesting();

}  // namespace kv::platform
