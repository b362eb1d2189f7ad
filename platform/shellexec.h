#pragma once
// File associations and shell verbs of the stand-in, with Win32 names, layouts and error codes.
//
// The associations are read from "shell-associations.json" in the state folder on each call
// (format: docs/shell-associations.md):
//     {"associations": [
//        {"extension": ".ps", "application": "/usr/bin/viewer",
//         "verbs": {"open":    {"arguments": ["%1"]},
//                   "printto": {"arguments": ["--print", "%1", "--printer", "%2"]}}}]}
// In an argument, %1 stands for the file, %2 to %9 for the parameters (split by the Windows
// command-line rules), %* for all parameters as separate arguments when it stands alone, %% for %.
// A verb may name its own "application"; "newProcess": false models a verb that the shell hands to
// a process that already runs (DDE): ShellExecuteExW then returns no process handle.
// The programs run from their argument vector, never through a shell.
#include <string>

#include "platform/types.h"

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the record's size as the system checks it");

constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

// Small-number results of FindExecutableW and hInstApp (a value above 32 is success).
constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_PNF = 3;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
constexpr INT_PTR SE_ERR_OOM = 8;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

// result receives the application path (MAX_PATH characters). The file must exist (else SE_ERR_FNF);
// a file type without an association gives SE_ERR_NOASSOC. Success: a value above 32.
HINSTANCE FindExecutableW(LPCWSTR file, LPCWSTR directory, LPWSTR result);
// cbSize must be 112. A null verb means "open". A verb the file's association lacks: FALSE,
// ERROR_NO_ASSOCIATION, hInstApp SE_ERR_NOASSOC. With SEE_MASK_NOCLOSEPROCESS, hProcess is the
// started process (null when the verb is handed to a running process).
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

namespace kv::platform {
// The file the associations are read from.
std::string ShellAssociationsPath();
}  // namespace kv::platform
