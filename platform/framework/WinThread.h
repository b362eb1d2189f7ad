#pragma once
// The application framework's thread object, as far as the system relies on it: a thread created
// suspended so that its owner can store the object before the thread runs, resumed, its exit code
// read through the handle, and an auto-delete flag: when the flag is set at the moment the thread's
// procedure returns, the object deletes itself; when it is clear, the owner deletes it (which
// closes the handle) after the thread has ended.
//
// A suspended thread cannot reach its end: SuspendThread holds the thread at the gate between its
// procedure's return and the auto-delete decision, so "suspend, check the exit code, set the flag,
// resume" decides without a race, as the framework's callers do it.
#include <condition_variable>
#include <mutex>

#include "platform/kernel.h"

using AFX_THREADPROC = UINT (*)(LPVOID);


class CWinThread {
public:
    CWinThread(AFX_THREADPROC proc, LPVOID param);
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    // Closes the handle. The thread must have ended, or must delete the object itself (auto-delete).
    virtual ~CWinThread();

    // Starts the thread (CREATE_SUSPENDED in flags keeps it waiting for ResumeThread). FALSE with the
    // system's error when it cannot be created.
    BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0, SECURITY_ATTRIBUTES* security = nullptr);
    // The previous suspend count, or 0xFFFFFFFF without a thread.
    DWORD ResumeThread();
    DWORD SuspendThread();

    // Read and written only by the owner, or under a suspension once the thread runs.
    BOOL m_bAutoDelete = TRUE;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;

private:
    static DWORD Start(LPVOID self);

    AFX_THREADPROC m_proc;
    LPVOID m_param;
    std::mutex m_gateLock;  // guards m_suspendedByOwner; the exit gate waits on m_gateChanged
    std::condition_variable m_gateChanged;
    DWORD m_suspendedByOwner = 0;  // suspensions after the start; the start's own lives in the kernel thread
    bool m_started = false;        // the first resume releases the kernel's start suspension
};

// Creates a thread object and its thread (AfxBeginThread). Priority is recorded only. Null when the
// thread cannot be created (the object is gone then).
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, SECURITY_ATTRIBUTES* security = nullptr);
