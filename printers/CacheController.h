#pragma once
// The printer-properties cache's controller: computes property blocks ahead of time, one worker
// thread per printer, at most a configured number of workers at once (superseded and canceled ones
// included, until they end); the rest wait in a queue, oldest first. A newer request for a printer
// supersedes its running worker, whose result is then thrown away. Every finished block goes to the
// listener (the printer list), which decides where it is kept.
//
// Ownership: always held through a std::shared_ptr (Create). Each running worker holds a share, so
// the controller outlives every worker that can still report to it; its owner lets go of its own
// share only after Shutdown.
//
// Locking: one lock guards every member. Lock order: the printer list's lock, then this one. The
// listener is called only after this lock is released, because it takes the printer list's lock.
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"
#include "printers/CacheEventListener.h"
#include "printers/PrinterInfo.h"

class CCacheController : public CCacheWorkerEventListener, public std::enable_shared_from_this<CCacheController> {
public:
    static constexpr DWORD kDefaultMaxWorkers = 10;

    static std::shared_ptr<CCacheController> Create();
    ~CCacheController() override;
    CCacheController(const CCacheController&) = delete;
    CCacheController& operator=(const CCacheController&) = delete;

    // One printer, superseding a running worker for its ID. True (nothing started) for a printer
    // whose properties are blocked; false for a null record or listener or a worker that cannot be
    // started.
    bool RequestProperties(const CPrinterInfo* record, CCacheEventListener* listener);
    // The printers of the list that are neither blocked nor cached yet, in order; a printer with a
    // running worker is left to it. Without keepRunning everything running is canceled first. False
    // for a null listener, an empty list, or at the first worker that cannot be started (the records
    // after it are not looked at; what was started keeps running).
    bool RequestProperties(const std::vector<const CPrinterInfo*>& records, CCacheEventListener* listener,
                           bool keepRunning);
    // Every running worker's result is thrown away, the queue is dropped and the listener forgotten.
    void Cancel();
    // Cancel, then waits until no call into the listener is in progress any more. After it returns
    // the listener is never called again and may be destroyed. Must not be called while holding a
    // lock that the listener takes.
    void Shutdown();

    // 0 means the default of 10.
    void SetMaxWorkers(DWORD maxWorkers);
    DWORD GetMaxWorkers();

    // What the controller holds now (for the log and for tests).
    struct Counts {
        size_t active = 0;
        size_t canceled = 0;
        size_t pending = 0;
    };
    Counts GetCounts();

    void CacheWorkerFinished(CCacheWorker* worker, LONG printerId, LPCWSTR printerName,
                             CPrinterProperty* property) override;
    void CacheWorkerFailed(CCacheWorker* worker, LONG printerId) override;

private:
    CCacheController();

    // With the lock held.
    bool BudgetLeft() const { return m_active.size() + m_canceled.size() < m_maxWorkers; }
    CCacheWorker* StartWorker(const CPrinterInfo& record);
    void StartNextWorker();
    void RemoveCanceled(CCacheWorker* worker);

    std::mutex m_lock;  // guards everything below
    std::list<CPrinterInfo> m_pending;        // waiting for a free worker, oldest first
    std::map<LONG, CCacheWorker*> m_active;   // at most one running, not superseded worker per printer
    std::list<CCacheWorker*> m_canceled;      // still running; their results are thrown away
    DWORD m_maxWorkers = kDefaultMaxWorkers;
    CCacheEventListener* m_listener = nullptr;  // not owned; set by every request, cleared by Cancel
    unsigned m_listenerCalls = 0;               // calls into the listener in progress
    std::condition_variable m_listenerIdle;     // signalled when m_listenerCalls drops to 0
};
