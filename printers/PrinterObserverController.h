#pragma once
// Sits between the printer change workers and the printer observer: starts as many workers as the
// watched printers need, collects their reports, merges repeated changes of one printer and hands
// what it collected to its listener on its own thread once the reports have stopped for the quiet
// period (6 seconds), so the workers never wait for the printer list.
//
// Lock order: the printer list's lock, then this controller's lock. The lock is never held while
// the listener is called: the listener calls into the printer list, which restarts this controller
// under its own lock.
#include <atomic>
#include <list>
#include <string>

#include "foundation/KvThread.h"
#include "platform/kernel.h"
#include "printers/PrinterInfo.h"
#include "printers/PrinterObserverListeners.h"
#include "printers/PrinterObserverWorker.h"

struct _tagPrinterChangeInfo {
    LONG id = 0;
    std::u16string name;
    std::u16string newName;  // empty: the change carried no new name
    DWORD rootCause = 0;
};

class CPrinterObserverController : public CPrinterAllListener,
                                   public CObserverWorkerFailureListener,
                                   public CKvThread {
public:
    static constexpr DWORD kDefaultQuietPeriodMs = 6000;

    explicit CPrinterObserverController(DWORD quietPeriodMs = kDefaultQuietPeriodMs);
    ~CPrinterObserverController() override;  // StopObserve, StopThread, then waits for its workers

    // printers: null for none; none of its entries null. False for a null listener, an empty (not
    // null) list, or when a worker cannot be started or filled (everything started is stopped then).
    bool StartObserve(const std::list<CPrinterInfo*>* printers, bool observePrintServer, CPrinterAllListener* listener);
    // Tells every worker to stop and drops what is pending; the controller's thread keeps running.
    void StopObserve();
    // Returns once every worker this controller started has ended. Must not be called while holding
    // a lock that the workers' reports take (none of the printer list's: workers report here only).
    void WaitForWorkers() const;

    void SetQuietPeriod(DWORD milliseconds) { m_quietPeriodMs.store(milliseconds); }

    // From the workers.
    void PrinterChanged(LONG id, LPCWSTR name, LPCWSTR newName, DWORD rootCause) override;
    void PrinterAdded() override;
    void PrinterRemoved() override;
    void ObserverFailed(CPrinterObserverWorker* worker) override;

protected:
    bool OnEvent(DWORD index, HANDLE event) override;
    bool OnTimeout() override;

private:
    void SignalPending();

    mutable CRITICAL_SECTION m_lock;  // guards the workers, the pending changes, the flags and the listener
    std::list<CPrinterObserverWorker*> m_workers;  // not owned: a worker deletes itself when it ends
    std::list<_tagPrinterChangeInfo> m_pending;
    bool m_added = false;
    bool m_removed = false;
    CPrinterAllListener* m_listener = nullptr;
    std::atomic<DWORD> m_quietPeriodMs;
    std::atomic<DWORD> m_liveWorkers{0};
};
