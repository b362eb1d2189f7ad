#pragma once
// Kernel objects of the stand-in with Win32 names and semantics: handles, events, mutexes,
// semaphores, waits, threads, time, processes. Named mutexes and semaphores are shared by every
// process of this user that uses the same state folder; a holder that dies abandons its mutex and
// the next waiter takes it over (WAIT_ABANDONED).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};

// ---- critical sections (re-entrant) ----
struct CRITICAL_SECTION {
    void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// ---- handles and waitable objects ----
BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);
constexpr DWORD DUPLICATE_SAME_ACCESS = 2;

HANDLE CreateEventW(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

// Named mutexes live across processes; an existing one is opened and GetLastError() gives ERROR_ALREADY_EXISTS.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE h);

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount);
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;
constexpr DWORD SYNCHRONIZE = 0x00100000;

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- threads ----
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;
HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, DWORD* threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
[[noreturn]] void ExitThread(DWORD exitCode);
// Thread priorities. Below normal, a priority is the thread's nice value in this stand-in
// (BELOW_NORMAL +5, LOWEST +10, IDLE +19), so that the scheduler serves normal threads first; normal
// and above are nice 0. Raising a thread back may need a right the process lacks: FALSE with
// ERROR_ACCESS_DENIED then. Threads of this process only.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// ---- time ----
void Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
// UTC both; ERROR_INVALID_PARAMETER for a time outside 1601 to 30827 or a field out of its range.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

namespace kv::platform {

// The clocks behind GetTickCount* and GetLocalTime/GetSystemTime when a test replaces them (the test tree's
// SetClockForTesting).
struct Clock {
    std::function<ULONGLONG()> ticks;           // milliseconds since an arbitrary start
    std::function<SYSTEMTIME()> localTime;      // wall clock in local time
};

// The folder where the stand-in keeps its state ($KV_STATE_DIR, else $XDG_STATE_HOME/kvclient,
// else ~/.local/state/kvclient). Created on first use. Tests give each case its own folder.
std::string StateDir();

}  // namespace kv::platform
