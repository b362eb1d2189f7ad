#pragma once
// The process-status functions for the modules of this process, read from the real process (the
// shared objects the dynamic loader has mapped, the program itself first). A module handle given
// out here names the loaded object while it stays loaded; handles of modules loaded through
// LoadLibraryW are accepted too.
#include "platform/errors.h"
#include "platform/types.h"

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// This process or another process of the same user (one of another user fails with
// ERROR_ACCESS_DENIED, an ID of 0 or of no process with ERROR_INVALID_PARAMETER); close the
// handle with CloseHandle. Of another process only the main program is known: the name functions
// take a null module for it, EnumProcessModules fails with ERROR_ACCESS_DENIED.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// Fills up to size / sizeof(HMODULE) handles and sets *needed to the bytes the whole list takes.
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* needed);
// Full path / file name of a module; Windows size rules (a name that does not fit is cut to
// size - 1 characters and terminated). 0 with ERROR_INVALID_HANDLE for a module no longer loaded.
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR baseName, DWORD size);
