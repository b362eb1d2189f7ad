#pragma once
// Modules of the stand-in with Win32 names and semantics. Two kinds of module can be loaded:
//  - built-in system modules: the stand-in's own implementations of system DLLs, registered under
//    their Windows names ("Secur32.dll") with their entry points; always loaded;
//  - real ELF shared objects (the system's companion libraries), opened with dlopen by path.
// Module names are compared without regard to case. Loads are reference counted; FreeLibrary of
// the last reference unloads a shared object. Tests can hide a module or one entry point, as if it
// were not installed or were an older version.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

using FARPROC = INT_PTR (*)();

constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;
constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100;
constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;
constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

// A name with a '/' or '\' is a path (a backslash counts as a separator) and is loaded from there only.
// A bare name (".dll" added when it has no extension) is searched in this order: a shared object
// already loaded under that file name, the built-in system modules, the folder of the running program, the
// folder set by SetDllDirectoryW, the current folder (unless SetDllDirectoryW took it out), then the
// folders of $PATH. Errors: ERROR_MOD_NOT_FOUND (no such module, or hidden), ERROR_BAD_EXE_FORMAT
// (the file exists but is not a loadable shared object), ERROR_INVALID_PARAMETER (null or empty).
HMODULE LoadLibraryW(LPCWSTR fileName);
// As LoadLibraryW; the LOAD_LIBRARY_SEARCH_* flags replace the search of a bare name by the folders
// they name (application folder; SYSTEM32: the built-in modules; DEFAULT_DIRS: both). The file handle
// must be null. The data-file flags are refused with ERROR_INVALID_PARAMETER (nothing uses them).
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
// Entry points by name (ordinals are not modelled: ERROR_PROC_NOT_FOUND).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
// Null gives this module (kv::platform::ThisModuleHandle()); a name finds a loaded shared object or a
// built-in module (always loaded, as system DLLs are) by file name or full path without taking a reference.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The module's full path; null or ThisModuleHandle() is this module's own file (the shared library
// or the program it is linked into). Windows size rules: the length without terminator; a path that
// does not fit is cut to size - 1 characters and terminated, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// As on Windows: a folder is searched after the program's folder for bare names, in place of the
// current folder; an empty text takes the current folder out without adding one; null restores the
// default order. Also reachable as "SetDllDirectoryW" of the built-in "Kernel32.dll".
BOOL SetDllDirectoryW(LPCWSTR pathName);

namespace kv::platform {

struct SystemModuleEntry {
    const char* name;  // the export name as GetProcAddress is asked for it
    FARPROC address;
};

// Registers (or extends) a built-in system module. Called by the stand-ins of system DLLs at start-up;
// a static SystemModuleRegistrar does it during static initialisation.
void RegisterSystemModule(std::u16string_view windowsName, const std::vector<SystemModuleEntry>& entries);
void RegisterSystemModule(std::string_view windowsName, const std::vector<SystemModuleEntry>& entries);  // ASCII name
struct SystemModuleRegistrar {
    SystemModuleRegistrar(std::u16string_view windowsName, const std::vector<SystemModuleEntry>& entries) {
        RegisterSystemModule(windowsName, entries);
    }
    SystemModuleRegistrar(std::string_view windowsName, const std::vector<SystemModuleEntry>& entries) {
        RegisterSystemModule(windowsName, entries);
    }
};

// Any function as an entry point; the caller casts it back to its real type, as GetProcAddress's callers do.
template <class F>
FARPROC ToFarProc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));  // via void(*)(): no type warning
}

}  // namespace kv::platform
