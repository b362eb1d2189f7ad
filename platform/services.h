#pragma once
// The service control manager of the stand-in, as far as the system uses it: the one service it
// knows is the print spooler ("Spooler"), whose stops and starts are those of the spooler test
// interface (kv::platform::spooler::StopService / StartService). Status notifications are delivered
// as on Windows: as a callback on the registering thread while it waits alertably (SleepEx with
// alertable TRUE); each registration reports once. NotifyServiceStatusChange is found at run time
// in the built-in "advapi32.dll" (entries "NotifyServiceStatusChange" and "NotifyServiceStatusChangeW").
#include "platform/types.h"

KV_DECLARE_HANDLE(SC_HANDLE);

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;

constexpr DWORD SERVICE_STOPPED = 0x1;
constexpr DWORD SERVICE_START_PENDING = 0x2;
constexpr DWORD SERVICE_STOP_PENDING = 0x3;
constexpr DWORD SERVICE_RUNNING = 0x4;
constexpr DWORD SERVICE_PAUSED = 0x7;

constexpr DWORD SERVICE_NOTIFY_STATUS_CHANGE = 2;
constexpr DWORD SERVICE_NOTIFY_STOPPED = 0x01;
constexpr DWORD SERVICE_NOTIFY_START_PENDING = 0x02;
constexpr DWORD SERVICE_NOTIFY_STOP_PENDING = 0x04;
constexpr DWORD SERVICE_NOTIFY_RUNNING = 0x08;
constexpr DWORD SERVICE_NOTIFY_CONTINUE_PENDING = 0x10;
constexpr DWORD SERVICE_NOTIFY_PAUSE_PENDING = 0x20;
constexpr DWORD SERVICE_NOTIFY_PAUSED = 0x40;

constexpr DWORD WAIT_IO_COMPLETION = 0xC0;

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};

using PFN_SC_NOTIFY_CALLBACK = void (*)(void* pParameter);

struct SERVICE_NOTIFYW {
    DWORD dwVersion;
    PFN_SC_NOTIFY_CALLBACK pfnNotifyCallback;
    void* pContext;
    DWORD dwNotificationStatus;
    SERVICE_STATUS_PROCESS ServiceStatus;
    DWORD dwNotificationTriggered;
    LPWSTR pszServiceNames;
};

// machineName must be null or empty (this machine), databaseName null or "ServicesActive".
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST for any service but "Spooler" (compared without regard to case).
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// Closing a service handle drops its pending registration.
BOOL CloseServiceHandle(SC_HANDLE handle);
// Registers for one report of the service entering a state of notifyMask: at once when this handle
// has not reported yet (the current state), else at the next state the service passes through after
// the last one reported. Returns ERROR_SUCCESS or an error code.
DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD notifyMask, SERVICE_NOTIFYW* notifyBuffer);

// Alertable waits: with alertable TRUE, callbacks queued for this thread run inside the sleep and
// it returns WAIT_IO_COMPLETION early; otherwise 0 after the full time.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
using PAPCFUNC = void (*)(ULONG_PTR parameter);
// Queues a callback for the thread (a handle from CreateThread or a thread object); 0 on failure.
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data);
