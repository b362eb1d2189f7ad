// The framework's thread object over the stand-in's kernel threads.
#include "platform/framework/WinThread.h"

#include <new>

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param) : m_proc(proc), m_param(param) {}

CWinThread::~CWinThread() {
    if (m_hThread != nullptr) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stackSize, SECURITY_ATTRIBUTES* security) {
    if (m_proc == nullptr || m_hThread != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool suspended = (flags & CREATE_SUSPENDED) != 0;
    m_started = !suspended;
    // Always created suspended, so that the handle and ID are stored before the thread can end.
    DWORD id = 0;
    HANDLE handle = ::CreateThread(security, stackSize, &CWinThread::Start, this, CREATE_SUSPENDED, &id);
    if (handle == nullptr) return FALSE;
    m_hThread = handle;
    m_nThreadID = id;
    if (!suspended) ::ResumeThread(handle);
    return TRUE;
}

DWORD CWinThread::ResumeThread() {
    if (m_hThread == nullptr) return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> guard(m_gateLock);
    if (!m_started) {
        m_started = true;
        return ::ResumeThread(m_hThread);
    }
    const DWORD previous = m_suspendedByOwner;
    if (m_suspendedByOwner > 0 && --m_suspendedByOwner == 0) m_gateChanged.notify_all();
    return previous;
}

DWORD CWinThread::SuspendThread() {
    if (m_hThread == nullptr) return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> guard(m_gateLock);
    if (!m_started) return 1;  // still held by its start suspension
    return m_suspendedByOwner++;
}

DWORD CWinThread::Start(LPVOID self) {
    auto* thread = static_cast<CWinThread*>(self);
    const UINT exitCode = thread->m_proc(thread->m_param);
    bool deleteSelf = false;
    {
        std::unique_lock<std::mutex> held(thread->m_gateLock);
        thread->m_gateChanged.wait(held, [thread] { return thread->m_suspendedByOwner == 0; });
        deleteSelf = thread->m_bAutoDelete != FALSE;
    }
    // Without auto-delete the owner may delete the object as soon as the handle is signalled, so
    // nothing of it is touched after the decision.
    if (deleteSelf) delete thread;
    return exitCode;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int /*priority*/, UINT stackSize, DWORD flags,
                           SECURITY_ATTRIBUTES* security) {
    auto* thread = new (std::nothrow) CWinThread(proc, param);
    if (thread == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!thread->CreateThread(flags, stackSize, security)) {
        const DWORD error = GetLastError();
        delete thread;
        SetLastError(error);
        return nullptr;
    }
    return thread;
}
