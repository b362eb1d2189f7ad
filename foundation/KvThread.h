#pragma once
// CKvThread: the base of the observer threads. A worker thread sleeps in one wait on an array of
// auto-reset events and hands every event that fires to a virtual handler of the derived class.
// Element 0 of the array is the thread's own stop event; elements 1.. are the user events, which the
// derived class arms (for example as registry change notifications) between CreateEvents and
// StartThread. Handlers return true to keep waiting, false to end the loop.
//
// Calling order: CreateEvents(n) (or none), arm GetEvent(0..n-1), StartThread; later StopThread.
// The owner thread calls CreateEvents, StartThread and StopThread; the worker runs only the loop and
// the handlers. A derived class must stop the thread in its own destructor (StopThread): the base
// destructor runs after the derived part is gone, when a handler must no longer be called.
// StopThread waits for the thread to end, so it must not be called while holding a lock that the
// handlers take.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/framework/WinThread.h"
#include "platform/kernel.h"

class CKvThread {
public:
    // How long StopThread waits for the thread to end before it gives the thread up.
    static constexpr DWORD kDefaultStopTimeoutMs = 30000;

    // No thread, no events, exit code 0, wait timeout INFINITE. stopTimeoutMs: see StopThread.
    explicit CKvThread(DWORD stopTimeoutMs = kDefaultStopTimeoutMs);
    CKvThread(const CKvThread&) = delete;
    CKvThread& operator=(const CKvThread&) = delete;
    virtual ~CKvThread();  // StopThread

    // Creates the stop event and `count` user events (unnamed, auto-reset, not signalled); events of
    // an earlier array are closed first. False, nothing changed, for count 0 or while a thread object
    // exists. count is at most MAXIMUM_WAIT_OBJECTS - 1 (one wait takes them all); more is refused.
    // When an event cannot be created the error is logged and the result is false; the events made
    // so far stay until the next CloseEvents.
    bool CreateEvents(DWORD count);
    // Starts the worker (with only a stop event when CreateEvents was not called). False while a
    // thread object exists or when the thread cannot be started (logged).
    bool StartThread();
    // Signals the stop event and waits for the thread to end (the constructor's stopTimeoutMs), then
    // deletes the thread object, resets exit code and wait timeout and closes the events. Refused
    // (logged, nothing changed) when called from the worker thread itself. Safe when nothing runs.
    // A thread that does not end in time cannot be killed safely here: it is logged, given up
    // (its thread object deletes itself when it ends, its events stay open until then) and the
    // loop leaves without touching this object again once the handler it is stuck in returns.
    void StopThread();
    // True while the thread object exists and the thread has not ended.
    bool IsRunning() const;
    // The user event with 0-based number index; INVALID_HANDLE_VALUE without events or for
    // index >= GetEventCount().
    HANDLE GetEvent(DWORD index) const;
    DWORD GetEventCount() const { return m_eventCount == 0 ? 0 : m_eventCount - 1; }

    // The thread function handed to the framework; the parameter is the loop's start block.
    static UINT StaticThreadMain(LPVOID parameter);

protected:
    // A user event fired; index is its 0-based number, event its handle. Default: keep waiting.
    virtual bool OnEvent(DWORD index, HANDLE event);
    // The wait itself failed. Default: end the loop.
    virtual bool OnWaitFailed();
    // The wait reported a user event as abandoned. Default: keep waiting.
    virtual bool OnAbandoned(DWORD index, HANDLE event);
    // The wait timed out. Default: keep waiting.
    virtual bool OnTimeout();

    // Milliseconds of every wait of the loop (INFINITE at first); a handler may change it and the
    // next wait uses the new value.
    DWORD GetWaitTimeout() const { return m_waitTimeout.load(); }
    void SetWaitTimeout(DWORD milliseconds) { m_waitTimeout.store(milliseconds); }

    void CloseEvents();

private:
    // What the worker shares with this object. The worker holds its own reference, so the events it
    // waits on stay open even when the owner had to give the thread up; `lock` guards `givenUp`, and
    // the worker holds it whenever it reads a member of the owner outside a handler.
    struct LoopState {
        explicit LoopState(DWORD count) : events(count, nullptr) {}
        ~LoopState();
        std::vector<HANDLE> events;  // [0] stop event, then the user events
        std::mutex lock;
        bool givenUp = false;  // the owner stopped waiting for the thread: never touch it again
        CKvThread* owner = nullptr;
    };

    void ThreadLoop(const std::shared_ptr<LoopState>& loop);
    bool MakeEvents(DWORD count);
    void GiveUpThread();

    CWinThread* m_workerThread = nullptr;  // owned (auto-delete off); null while no thread exists
    std::shared_ptr<LoopState> m_loop;     // the event array; null while no events exist
    DWORD m_eventCount = 0;                // handles in the array, stop event included
    DWORD m_exitCode = 0;                  // what the thread function returns
    std::atomic<DWORD> m_waitTimeout{INFINITE};  // written by handlers on the worker, read by the loop
    const DWORD m_stopTimeoutMs;
};
