#pragma once
// Rebuilds the printer list when the print spooler service runs again after it was stopped (or
// paused): a thread registers for status notifications of the service "Spooler" and, when it has
// seen the service stopping and then running, re-initialises the printer list. The first report
// after the start, which only describes the service as it is, never rebuilds.
//
// The printer list creates the observer once and stops and deletes it in its destructor. The list
// re-initialised is the one that owns the observer: in the module that is the application's one
// printer list, and the owner outlives the observer by construction.
#include <atomic>

#include "platform/framework/WinThread.h"
#include "platform/services.h"
#include "platform/types.h"

class CPrinterList;

class CSpoolerObserver {
public:
    static constexpr DWORD kDefaultPassMs = 500;     // one alertable sleep of the loop
    static constexpr DWORD kDefaultStopWaitMs = 10000;

    explicit CSpoolerObserver(CPrinterList* list, DWORD passMs = kDefaultPassMs, DWORD stopWaitMs = kDefaultStopWaitMs);
    // Stops the thread and waits until it has ended, however long that takes (a line at each
    // stop time-out): the thread may be inside a rebuild of the printer list, and neither this
    // object nor the list may go before it is out. Then deletes the thread object.
    ~CSpoolerObserver();
    CSpoolerObserver(const CSpoolerObserver&) = delete;
    CSpoolerObserver& operator=(const CSpoolerObserver&) = delete;

    // Creates the thread suspended, clears its auto-delete flag and resumes it. False when it cannot
    // be created.
    bool Start();
    // Requests the stop and waits (the constructor's stopWaitMs) for the thread to end; the thread is
    // woken from its sleep at once. True when the thread has ended (at once when it had already).
    bool Stop();

    // The state: 0 not registered, 1 registered, 2 a report arrived (renew), 3 stop requested.
    DWORD GetState() const { return m_state.load(); }

private:
    static UINT ThreadMain(LPVOID parameter);
    static void ServiceNotifyCallback(void* parameter);
    static void WakeUp(ULONG_PTR) {}
    UINT Run();

    CPrinterList* const m_list;
    const DWORD m_passMs;
    const DWORD m_stopWaitMs;
    std::atomic<DWORD> m_state{0};
    DWORD m_lastStatus = SERVICE_NOTIFY_STOPPED;  // read and written by the callback alone
    CWinThread* m_thread = nullptr;               // owned (auto-delete off)
};
