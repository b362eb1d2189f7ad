// The event-driven worker thread of the observers.
#include "foundation/KvThread.h"

#include <new>

#include "foundation/DebugLog.h"

CKvThread::LoopState::~LoopState() {
    for (HANDLE event : events) {
        if (event != nullptr) CloseHandle(event);
    }
}

CKvThread::CKvThread(DWORD stopTimeoutMs) : m_stopTimeoutMs(stopTimeoutMs) {}

CKvThread::~CKvThread() { StopThread(); }

bool CKvThread::OnEvent(DWORD /*index*/, HANDLE /*event*/) { return true; }
bool CKvThread::OnWaitFailed() { return false; }
bool CKvThread::OnAbandoned(DWORD /*index*/, HANDLE /*event*/) { return true; }
bool CKvThread::OnTimeout() { return true; }

bool CKvThread::MakeEvents(DWORD count) {
    CloseEvents();
    try {
        m_loop = std::make_shared<LoopState>(count);
    } catch (const std::bad_alloc&) {
        m_eventCount = 0;
        return false;
    }
    m_loop->owner = this;
    m_eventCount = count;
    for (HANDLE& event : m_loop->events) {
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr) {
            KV_LOG(1, u"..\\KvThread:36 [CKvThread::CreateEvents] ", u"CreateEvent failed with error %u.",
                   GetLastError());
            return false;
        }
    }
    return true;
}

bool CKvThread::CreateEvents(DWORD count) {
    // One wait takes the stop event and every user event, and a wait takes at most 64 handles.
    if (count == 0 || count >= MAXIMUM_WAIT_OBJECTS || m_workerThread != nullptr) return false;
    return MakeEvents(count + 1);
}

void CKvThread::CloseEvents() {
    // The worker keeps its own reference while it runs, so the handles close here only once no
    // thread can wait on them any more.
    m_loop.reset();
    m_eventCount = 0;
}

HANDLE CKvThread::GetEvent(DWORD index) const {
    if (!m_loop || index + 1 >= m_eventCount) return INVALID_HANDLE_VALUE;
    return m_loop->events[index + 1];
}

bool CKvThread::StartThread() {
    if (!m_loop && !MakeEvents(1)) return false;
    if (m_workerThread != nullptr) return false;

    auto* start = new (std::nothrow) std::shared_ptr<LoopState>(m_loop);
    if (start == nullptr) {
        KV_LOG(1, u"..\\KvThread:68 [CKvThread::StartThread] ", u"AfxBeginThread failed with error %u.",
               static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        return false;
    }
    CWinThread* thread = AfxBeginThread(&CKvThread::StaticThreadMain, start, THREAD_PRIORITY_NORMAL, 0,
                                        CREATE_SUSPENDED);
    if (thread == nullptr) {
        const DWORD error = GetLastError();
        delete start;
        KV_LOG(1, u"..\\KvThread:77 [CKvThread::StartThread] ", u"AfxBeginThread failed with error %u.", error);
        return false;
    }
    // This object deletes the thread object in StopThread, after the thread has ended.
    thread->m_bAutoDelete = FALSE;
    m_workerThread = thread;
    thread->ResumeThread();
    return true;
}

bool CKvThread::IsRunning() const {
    if (m_workerThread == nullptr) return false;
    DWORD exitCode = 0;
    if (!GetExitCodeThread(m_workerThread->m_hThread, &exitCode)) return false;
    return exitCode == STILL_ACTIVE;
}

void CKvThread::GiveUpThread() {
    // Nothing can end a thread safely from outside on this platform. The loop is told to leave
    // without touching this object, the thread object is handed to the thread (it deletes itself
    // when the thread ends) and the events stay open through the thread's own reference.
    {
        std::lock_guard<std::mutex> guard(m_loop->lock);
        m_loop->givenUp = true;
    }
    CWinThread* thread = m_workerThread;
    m_workerThread = nullptr;
    // Held at its exit gate while the flag changes, so the thread sees either the old or the new one.
    thread->SuspendThread();
    DWORD exitCode = 0;
    const bool stillActive = GetExitCodeThread(thread->m_hThread, &exitCode) && exitCode == STILL_ACTIVE;
    if (stillActive) {
        thread->m_bAutoDelete = TRUE;
        thread->ResumeThread();  // from here on the object may be gone
        return;
    }
    thread->ResumeThread();
    delete thread;  // it ended after all
}

void CKvThread::StopThread() {
    if (m_workerThread != nullptr) {
        if (GetCurrentThreadId() == m_workerThread->m_nThreadID) {
            KV_LOG(1, u"..\\KvThread:120 [CKvThread::StopThread] ", u"Thread is not allowed to kill itself.");
            return;
        }
        SetEvent(m_loop->events[0]);
        const DWORD waited = WaitForSingleObject(m_workerThread->m_hThread, m_stopTimeoutMs);
        if (waited == WAIT_TIMEOUT && IsRunning()) {
            KV_LOG(1, u"..\\KvThread:126 [CKvThread::StopThread] ", u"Have to terminate thread!");
            GiveUpThread();
        } else {
            delete m_workerThread;  // closes the thread handle
            m_workerThread = nullptr;
        }
    }
    m_exitCode = 0;
    m_waitTimeout.store(INFINITE);
    CloseEvents();
}

UINT CKvThread::StaticThreadMain(LPVOID parameter) {
    std::unique_ptr<std::shared_ptr<LoopState>> start(static_cast<std::shared_ptr<LoopState>*>(parameter));
    KV_LOG(4, u"..\\KvThread:140 [CKvThread::StaticThreadMain] ", u"Event waiting thread started.");
    UINT exitCode = 0;
    if (start && *start && (*start)->owner != nullptr) {
        const std::shared_ptr<LoopState> loop = *start;
        CKvThread* owner = loop->owner;
        owner->ThreadLoop(loop);
        std::lock_guard<std::mutex> guard(loop->lock);
        if (!loop->givenUp) exitCode = owner->m_exitCode;
    }
    KV_LOG(4, u"..\\KvThread:149 [CKvThread::StaticThreadMain] ", u"Event waiting thread goes down.");
    return exitCode;
}

void CKvThread::ThreadLoop(const std::shared_ptr<LoopState>& loop) {
    const DWORD count = static_cast<DWORD>(loop->events.size());
    for (;;) {
        DWORD timeout = INFINITE;
        {
            std::lock_guard<std::mutex> guard(loop->lock);
            if (loop->givenUp) return;
            timeout = m_waitTimeout.load();
        }
        const DWORD result = WaitForMultipleObjects(count, loop->events.data(), FALSE, timeout);
        {
            std::lock_guard<std::mutex> guard(loop->lock);
            if (loop->givenUp) return;
        }
        bool keepWaiting = true;
        if (result == WAIT_FAILED) {
            keepWaiting = OnWaitFailed();
        } else if (result == WAIT_TIMEOUT) {
            keepWaiting = OnTimeout();
        } else if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) {
            return;  // the stop event
        } else if (result > WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
            const DWORD element = result - WAIT_ABANDONED_0;
            keepWaiting = OnAbandoned(element - 1, loop->events[element]);
        } else if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
            const DWORD element = result - WAIT_OBJECT_0;
            keepWaiting = OnEvent(element - 1, loop->events[element]);
        }
        if (!keepWaiting) return;
    }
}
