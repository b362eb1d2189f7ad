#pragma once
// Access tokens and privileges of the stand-in, with Win32 names and semantics. The process has one
// token, shared by every handle that OpenProcessToken gives out, so a privilege switched on through
// one handle is on for all threads at once. A thread has a token of its own only while it
// impersonates; otherwise OpenThreadToken fails with ERROR_NO_TOKEN. A normal user's privileges are
// the default; tests set others.
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

// A variable-length list: PrivilegeCount entries follow in memory (the array is declared with one).
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;
constexpr DWORD SE_PRIVILEGE_USED_FOR_ACCESS = 0x80000000u;

enum TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups = 2,
    TokenPrivileges = 3,
};

// Privilege names as the system passes them.
inline constexpr const WCHAR SE_TCB_NAME[] = u"SeTcbPrivilege";
inline constexpr const WCHAR SE_CHANGE_NOTIFY_NAME[] = u"SeChangeNotifyPrivilege";
inline constexpr const WCHAR SE_IMPERSONATE_NAME[] = u"SeImpersonatePrivilege";
inline constexpr const WCHAR SE_SHUTDOWN_NAME[] = u"SeShutdownPrivilege";
inline constexpr const WCHAR SE_DEBUG_NAME[] = u"SeDebugPrivilege";

// Only the current process (GetCurrentProcess()) can be opened; another handle gives ERROR_INVALID_HANDLE.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// The thread's impersonation token; ERROR_NO_TOKEN when the thread does not impersonate.
BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE token);
// Names are compared without regard to case; an unknown name gives ERROR_NO_SUCH_PRIVILEGE. Only the
// local system (null or empty system name) is known.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
// Needs TOKEN_ADJUST_PRIVILEGES (and TOKEN_QUERY when the previous state is asked for). Succeeds also
// when some privilege is not held; the last error is then ERROR_NOT_ALL_ASSIGNED, else 0. At most
// bufferLength bytes of previous state are written (ERROR_INSUFFICIENT_BUFFER, needed size in
// returnLength, nothing changed, when they do not fit).
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState, DWORD* returnLength);
// Needs TOKEN_QUERY. Writes at most `length` bytes; ERROR_INSUFFICIENT_BUFFER with the needed size
// in returnLength when they do not suffice. Classes not modelled give ERROR_INVALID_PARAMETER.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                         DWORD* returnLength);

namespace kv::platform {

// A privilege by name and whether it is on; tokens are made from lists of these.
struct TokenPrivilegeSetting {
    std::u16string name;  // a name LookupPrivilegeValueW knows
    bool enabled = false;
};

}  // namespace kv::platform
