#pragma once
// Inside the stand-in: the profile entry "windows"/"device", the registry value "Device" of HKCU
// "Software\Microsoft\Windows NT\CurrentVersion\Windows" ("Name,winspool,Ne00:") that the
// profile and the spooler's default printer share.
#include <string>

namespace kv::platform::detail {

// The whole text up to its terminator; false when the key or the value is missing or not text.
bool ReadProfileDevice(std::u16string& text);

}  // namespace kv::platform::detail
