#pragma once
// The user's profile (win.ini) as Windows maps it into the registry. Only the "windows" section's
// "device" entry is mapped: it is the value "Device" of HKEY_CURRENT_USER
// "Software\Microsoft\Windows NT\CurrentVersion\Windows" (the default printer's "name,driver,port").
#include "platform/types.h"

// Windows size rules: copies at most size - 1 characters and a terminator and returns the number
// copied; a missing entry (or any other section or key) gives the default (null: empty). A null
// section or key, which on Windows lists names, is not supported and gives the default too.
DWORD GetProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultText, LPWSTR returned, DWORD size);
