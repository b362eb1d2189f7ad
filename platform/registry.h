#pragma once
// The registry of the stand-in, with Win32 names, signatures and error codes.
//
// Hives: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are kept in the state folder as machine.reg and user.reg
// (the text form of a registry export, version 5); HKEY_CLASSES_ROOT and HKEY_USERS exist in memory only.
// Key and value names compare case-insensitively and keep the case they were created with. Every change is
// written to its hive file before the call returns (temporary file, fsync, rename, under a lock shared by
// every process using the same state folder), and a call sees changes another process made before it.
// Value writes made through a key of a transaction (platform/ktm.h) are written at its commit instead,
// all of them with one write of the hive file.
//
// Limits, checked on every call that takes outside input:
//   key name: at most 255 characters per path component, at most 512 levels deep;
//   value name: at most 16383 characters; value data: at most 1 MiB (REG_MAX_VALUE_DATA);
//   names cannot hold CR, LF or unpaired surrogates (the file form could not keep them):
//   such names give ERROR_INVALID_PARAMETER; a hive file larger than 64 MiB is refused as unreadable.
// A hive file that cannot be fully parsed is never overwritten: what could be read stays readable, every
// write to that hive fails with ERROR_REGISTRY_CORRUPT, and one line on stderr names the file and line.
// Not parsed: a value cut short (a dword of fewer than eight digits, a hex byte of one digit, a hex list
// ending in a comma, a value on a last line without its line break) and a value larger than
// REG_MAX_VALUE_DATA, whose line names the key and the value too.
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/types.h"

struct SECURITY_ATTRIBUTES;  // platform/kernel.h

// Predefined keys, with the values Windows gives them (sign-extended on 64-bit, as there).
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u)));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001u)));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u)));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003u)));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

constexpr DWORD REG_MAX_VALUE_DATA = 1024u * 1024u;  // stand-in limit, see above

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;  // accepted; there is one view only
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;  // accepted; there is one view only
constexpr REGSAM KEY_WOW64_RES = 0x0300;
constexpr REGSAM KEY_READ = (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY);  // 0x20019
constexpr REGSAM KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);                  // 0x20006
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                   KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                  ~0x00100000u;  // 0xF003F: without SYNCHRONIZE
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000u;

// RegCreateKeyExW options and dispositions.
constexpr DWORD REG_OPTION_RESERVED = 0x0;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;  // accepted; the key is kept like any other
constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;
constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegNotifyChangeKeyValue filters. Only name and last-set changes ever happen in the stand-in.
constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;
constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000u;
constexpr DWORD REG_LEGAL_CHANGE_FILTER = 0xF | REG_NOTIFY_THREAD_AGNOSTIC;

// RegGetValueW flags.
constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x00010000;
constexpr DWORD RRF_SUBKEY_WOW6432KEY = 0x00020000;
constexpr DWORD RRF_NOEXPAND = 0x10000000;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

// ---- Win32 functions. Results are Win32 error codes (ERROR_SUCCESS on success); the last error is not set.

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);  // opens with MAXIMUM_ALLOWED
// Creates every missing key of the path. `className` and `security` are accepted and ignored.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM desired,
                        SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);  // opens or creates with MAXIMUM_ALLOWED
LSTATUS RegCloseKey(HKEY key);

// Size rules as on Windows: a null data pointer asks for the size; a buffer smaller than the data gives
// ERROR_MORE_DATA with the needed size in *cbData (the buffer's content is then unspecified). Strings are
// returned exactly as stored, with or without their terminators.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
// Type-checked read (RRF_RT_*); strings come back terminated (REG_MULTI_SZ with two terminators), REG_EXPAND_SZ
// is expanded from the environment and reported as REG_SZ unless RRF_NOEXPAND is given.
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, LPVOID data,
                     LPDWORD cbData);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// As RegOpenKeyExW, with the new key taking part in a transaction (platform/ktm.h): RegSetValueExW and
// RegDeleteValueW through it are checked as usual and then held by the transaction until it is
// committed. Reads through it see what is committed, not what the transaction holds. Keys created or
// deleted through it are refused with ERROR_NOT_SUPPORTED.
LSTATUS RegOpenKeyTransactedW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result,
                              HANDLE transaction, void* extendedParameter);
// Fails with ERROR_ACCESS_DENIED for a key that has subkeys, as on Windows.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved);
// Deletes the subkey and everything below it; a null subKey deletes the values and subkeys of `key` itself.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Subkeys are listed in the order of their upper-cased names, values in the order they were created.
// *cchName is in characters, with the terminator on input and without it on output.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR className,
                      LPDWORD cchClassName, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD cbData);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD cchClassName, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor, FILETIME* lastWriteTime);
// One-shot: signals `event` once on the next matching change of the key (and of its subtree when asked),
// also one made by another process; a change of the key's own values is REG_NOTIFY_CHANGE_LAST_SET, a subkey
// added or deleted REG_NOTIFY_CHANGE_NAME. Closing the key, or deleting it, signals the event too. Synchronous
// (asynchronous FALSE) waits for the change.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD notifyFilter, HANDLE event, BOOL asynchronous);
// Every change is already on disk when its call returns; this only checks the handle.
LSTATUS RegFlushKey(HKEY key);

// ---- The machine a test sets up (the test tree's controls set these). Not part of the Win32 surface.
namespace kv::platform::registry {

// How this process may use the machine hive, as for an administrator (ReadWrite, the default), a normal user
// (ReadOnly: opening with write access, creating keys and writing fail with ERROR_ACCESS_DENIED) or a user
// without any rights (Unopenable: every call on the hive fails with ERROR_ACCESS_DENIED).
enum class MachineHiveAccess { ReadWrite, ReadOnly, Unopenable };

// The functions a fault can be injected into.
enum class Function {
    Any,
    RegOpenKeyExW,
    RegCreateKeyExW,
    RegCloseKey,
    RegQueryValueExW,
    RegGetValueW,
    RegSetValueExW,
    RegDeleteValueW,
    RegDeleteKeyW,
    RegDeleteTreeW,
    RegEnumKeyExW,
    RegEnumValueW,
    RegQueryInfoKeyW,
    RegNotifyChangeKeyValue,
    RegFlushKey,
};

// A fault makes matching calls fail with `error` without doing anything. A call matches when its function is
// `function` (or `function` is Any) and, when `keyPath` is not empty, the key it addresses is `keyPath` or
// lies below it (full path such as u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane", compared case-insensitively).
// `count` calls fail, then the fault is gone; a negative count never runs out. RegOpenKeyW/RegCreateKeyW
// count as RegOpenKeyExW/RegCreateKeyExW, RegDeleteKeyExW as RegDeleteKeyW.
struct Fault {
    Function function = Function::Any;
    std::u16string keyPath;
    DWORD error = ERROR_GEN_FAILURE;
    int count = 1;
};

}  // namespace kv::platform::registry
