#pragma once
// Files with Win32 names over POSIX files. Share modes are honoured between the handles of this process
// (not against other processes): an open that the share modes of an open handle forbid, a delete or a
// move of a file held open without FILE_SHARE_DELETE, fail with ERROR_SHARING_VIOLATION.
// A file handle is a kernel handle: CloseHandle closes it.
#include "platform/kernel.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Paths are POSIX paths in UTF-16; a backslash in a path is taken as a separator.
// CreateFileW: after OPEN_ALWAYS / CREATE_ALWAYS the last error is ERROR_ALREADY_EXISTS if the file was
// there, else ERROR_SUCCESS; CREATE_NEW on an existing file fails with ERROR_FILE_EXISTS; a directory
// cannot be opened (ERROR_ACCESS_DENIED). Overlapped I/O is not supported (a non-null overlapped argument
// gives ERROR_INVALID_PARAMETER).
// MoveFileW never replaces an existing target (ERROR_ALREADY_EXISTS) and does not move across file
// systems (ERROR_NOT_SAME_DEVICE). DeleteFileW refuses a read-only file (ERROR_ACCESS_DENIED).
// MAX_PATH is not enforced: a path longer than the file system takes gives ERROR_FILENAME_EXCED_RANGE.
// GetTempPathW gives <StateDir()>/temp/ (created on demand, ending in '/'), with the Windows size rules.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* sa, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL FlushFileBuffers(HANDLE file);
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
// flags 0: as MoveFileW. MOVEFILE_DELAY_UNTIL_REBOOT: only records the move (to null: the deletion)
// for the next restart of the machine, as Windows does in the machine registry's
// "SYSTEM\CurrentControlSet\Control\Session Manager" value "PendingFileRenameOperations" (pairs of
// "\??"-prefixed source and target, an empty target for a deletion); it needs write access to the
// machine hive (ERROR_ACCESS_DENIED for a normal user). Other flags: ERROR_INVALID_PARAMETER.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* sa);
DWORD GetFileAttributesW(LPCWSTR path);
DWORD GetTempPathW(DWORD bufferChars, LPWSTR buffer);

namespace kv::platform {
// A wide path as the POSIX path it names (UTF-8, backslashes turned into slashes).
std::string NativePath(LPCWSTR path);
}
