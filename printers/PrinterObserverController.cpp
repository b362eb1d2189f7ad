// The printer change controller: worker start-up, merging and the delivery after the quiet period.
#include "printers/PrinterObserverController.h"

#include <vector>

#include "foundation/DebugLog.h"

// Spreads the watched printers over change workers and turns their reports into batched calls on
// one listener. A report arrives on a worker's thread, is stored under m_lock and signals event 0;
// OnEvent then arms the quiet period, and OnTimeout takes the whole batch and delivers it with the
// lock released. StartObserve stops the previous workers before it creates new ones, while the
// controller's thread is reused from one start to the next. Workers delete themselves, so listing,
// dropping and stopping them all happen under m_lock.
CPrinterObserverController::CPrinterObserverController(DWORD quietPeriodMs) : m_quietPeriodMs(quietPeriodMs) {
    InitializeCriticalSection(&m_lock);
}

CPrinterObserverController::~CPrinterObserverController() {
    StopObserve();
    StopThread();
    // The workers report into this object until they end.
    WaitForWorkers();
    // Comes after the wait because a worker that is still ending may enter this lock through
    // ObserverFailed.
    DeleteCriticalSection(&m_lock);
}

void CPrinterObserverController::WaitForWorkers() const {
    while (m_liveWorkers.load() != 0) Sleep(10);
}

bool CPrinterObserverController::StartObserve(const std::list<CPrinterInfo*>* printers, bool observePrintServer,
                                              CPrinterAllListener* listener) {
    KV_LOG(8, u"..\\PrinterObserverController:24 [CPrinterObserverController::StartObserve] ", u"Start observing ...");
    if (listener == nullptr) return false;
    if (printers != nullptr && printers->empty()) return false;
    // Null without the print server asks for nothing and succeeds, whereas an empty list has just
    // been refused.
    if (printers == nullptr && !observePrintServer) return true;
    StopObserve();
    EnterCriticalSection(&m_lock);
    m_listener = listener;
    LeaveCriticalSection(&m_lock);
    // A running thread is kept, since a restart can come from the listener while OnTimeout is
    // calling it on that very thread.
    if (!IsRunning()) {
        if (!CreateEvents(1) || !StartThread()) return false;
    }
    // Must be called with m_lock held. It leaves the lock before StopThread because the
    // controller's thread takes the same lock in OnTimeout.
    auto fail = [this]() {
        LeaveCriticalSection(&m_lock);
        StopObserve();
        StopThread();
        return false;
    };
    EnterCriticalSection(&m_lock);
    if (printers == nullptr) {
        CPrinterObserverWorker* worker = CPrinterObserverWorker::Initialize(this, this, &m_liveWorkers);
        if (worker == nullptr) return fail();
        std::list<CPrinterInfo*> none;
        // This wakes the worker before it is listed. That works because ObserverFailed needs the
        // lock held here, so even a worker that fails at once is removed only after it was added.
        worker->AddPrinters(none, true);
        m_workers.push_back(worker);
        KV_LOG(4, u"..\\PrinterObserverController:47 [CPrinterObserverController::StartObserve] ",
               u"Printserver observation started.");
        LeaveCriticalSection(&m_lock);
        return true;
    }
    // Every worker is started and filled before any is woken: a worker that watches printers polls
    // the spooler's notifications, and starting or waking the next ones while many poll slows each
    // step in turn; a large print server needs hundreds of workers.
    const size_t slots = printers->size() + (observePrintServer ? 1 : 0);
    // Rounds up: with K slots per worker, K wanted slots give (2K - 1) / K = 1 worker and K + 1
    // give 2K / K = 2.
    const size_t needed = (slots + CPrinterObserverWorker::kMaxSlots - 1) / CPrinterObserverWorker::kMaxSlots;
    std::vector<CPrinterObserverWorker*> started;
    started.reserve(needed);
    for (size_t i = 0; i < needed; ++i) {
        CPrinterObserverWorker* worker = CPrinterObserverWorker::Initialize(this, this, &m_liveWorkers);
        if (worker == nullptr) {
            // These are not in m_workers yet, so the StopObserve inside fail() would not reach
            // them.
            for (CPrinterObserverWorker* idle : started) idle->Stop();
            return fail();
        }
        started.push_back(worker);
    }
    // AddPrinters takes entries off the front of the list it is given, so the caller's list is
    // copied; each worker continues where the previous one stopped.
    std::list<CPrinterInfo*> rest(*printers);
    bool first = true;
    for (size_t i = 0; i < started.size(); ++i) {
        CPrinterObserverWorker* worker = started[i];
        if (!worker->AddPrinters(rest, first && observePrintServer, false)) {
            KV_LOG(1, u"..\\PrinterObserverController:58 [CPrinterObserverController::StartObserve] ",
                   u"Adding printers for observation failed.");
            // Workers before i are already listed and are stopped by fail(); worker i and the
            // later ones have to be stopped here.
            for (size_t j = i; j < started.size(); ++j) started[j]->Stop();
            return fail();
        }
        first = false;
        m_workers.push_back(worker);
    }
    for (CPrinterObserverWorker* worker : started) worker->Wake();
    LeaveCriticalSection(&m_lock);
    return true;
}

void CPrinterObserverController::StopObserve() {
    KV_LOG(8, u"..\\PrinterObserverController:71 [CPrinterObserverController::StopObserve] ", u"Stop observing ...");
    EnterCriticalSection(&m_lock);
    // Stop only signals, and a worker that ends this way deletes itself without calling
    // ObserverFailed. The pointers must therefore be dropped before the lock is released.
    for (CPrinterObserverWorker* worker : m_workers) worker->Stop();
    m_workers.clear();
    m_pending.clear();
    m_added = false;
    m_removed = false;
    LeaveCriticalSection(&m_lock);
}

void CPrinterObserverController::SignalPending() { SetEvent(GetEvent(0)); }

void CPrinterObserverController::PrinterChanged(LONG id, LPCWSTR name, LPCWSTR newName, DWORD rootCause) {
    if (name == nullptr) return;
    KV_LOG(8, u"..\\PrinterObserverController:85 [CPrinterObserverController::PrinterChanged] ",
           u"PrinterChanged: Id=%i Name='%s' NewName='%s'.", id, name, newName != nullptr ? newName : u"");
    EnterCriticalSection(&m_lock);
    for (_tagPrinterChangeInfo& change : m_pending) {
        // The name is compared as well as the id. Renaming A to B and then B to C gives two
        // entries, because the worker reports the second change under the name B.
        if (change.id == id && change.name == name) {
            // Merged: the first root cause stays, and the quiet period is not started again.
            if (newName != nullptr) change.newName = newName;
            LeaveCriticalSection(&m_lock);
            return;
        }
    }
    m_pending.push_back(_tagPrinterChangeInfo{id, name, newName != nullptr ? newName : u"", rootCause});
    SignalPending();
    LeaveCriticalSection(&m_lock);
}

void CPrinterObserverController::PrinterAdded() {
    KV_LOG(8, u"..\\PrinterObserverController:101 [CPrinterObserverController::PrinterAdded] ", u"Printer was created.");
    EnterCriticalSection(&m_lock);
    m_added = true;
    SignalPending();
    LeaveCriticalSection(&m_lock);
}

void CPrinterObserverController::PrinterRemoved() {
    KV_LOG(8, u"..\\PrinterObserverController:109 [CPrinterObserverController::PrinterRemoved] ", u"Printer was removed.");
    EnterCriticalSection(&m_lock);
    m_removed = true;
    SignalPending();
    LeaveCriticalSection(&m_lock);
}

void CPrinterObserverController::ObserverFailed(CPrinterObserverWorker* worker) {
    KV_LOG(8, u"..\\PrinterObserverController:117 [CPrinterObserverController::ObserverFailed] ", u"Observer worker failed.");
    EnterCriticalSection(&m_lock);
    // Has no effect if StopObserve has already emptied the list; otherwise it keeps a later Stop
    // from reaching a deleted worker.
    m_workers.remove(worker);
    LeaveCriticalSection(&m_lock);
}

bool CPrinterObserverController::OnEvent(DWORD /*index*/, HANDLE /*event*/) {
    // Each signal sets the full period again: with 6000 ms, reports at 0 s and 4 s are delivered
    // at about 10 s.
    SetWaitTimeout(m_quietPeriodMs.load());
    return true;
}

bool CPrinterObserverController::OnTimeout() {
    EnterCriticalSection(&m_lock);
    CPrinterAllListener* listener = m_listener;
    LeaveCriticalSection(&m_lock);
    if (listener == nullptr) {
        SetWaitTimeout(INFINITE);
        return true;
    }
    if (!listener->CanHandleChanges()) {
        // Everything stays pending for the quiet period after the next report.
        SetWaitTimeout(INFINITE);
        return true;
    }
    EnterCriticalSection(&m_lock);
    std::list<_tagPrinterChangeInfo> changes;
    // Taking the batch and clearing the flags under one lock means a report that arrives during
    // delivery belongs to the next batch and is not lost.
    changes.swap(m_pending);
    const bool added = m_added;
    const bool removed = m_removed;
    m_added = false;
    m_removed = false;
    LeaveCriticalSection(&m_lock);
    for (const _tagPrinterChangeInfo& change : changes)
        listener->PrinterChanged(change.id, change.name.c_str(), change.newName.empty() ? nullptr : change.newName.c_str(),
                                 change.rootCause);
    if (added) listener->PrinterAdded();
    if (removed) listener->PrinterRemoved();
    SetWaitTimeout(INFINITE);
    return true;
}
