#pragma once
// What tests set and read of the modules platform/modules.h loads.
#include <string>
#include <string_view>
#include <vector>

#include "platform/modules.h"

namespace kv::platform {

// Hides a module (by file name: built-in or shared object) so that loads fail with ERROR_MOD_NOT_FOUND,
// or one entry point of it so that GetProcAddress fails with ERROR_PROC_NOT_FOUND.
void HideModuleForTesting(std::u16string_view fileName, bool hidden = true);
void HideProcForTesting(std::u16string_view fileName, std::string_view procName, bool hidden = true);
// Makes the next `times` FreeLibrary calls of the module (by file name) fail with `error`, leaving
// its reference count as it was.
void FailFreeLibraryForTesting(std::u16string_view fileName, DWORD error, unsigned times = 1);
// Every name given to LoadLibraryW / LoadLibraryExW since the last clear, oldest first.
std::vector<std::u16string> LoadLibraryCallsForTesting();
// Clears hidden modules and entry points, injected FreeLibrary failures, the call record and
// SetDllDirectoryW's folder.
void ResetModulesForTesting();

}  // namespace kv::platform
