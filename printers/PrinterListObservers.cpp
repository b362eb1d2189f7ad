// The printer list's observers: starting, restarting and stopping them without ever waiting, under
// the list lock, for a thread that reports into the list.
#include <list>

#include "foundation/DebugLog.h"
#include "printers/DefaultPrinter.h"
#include "printers/PrinterList.h"
#include "printers/PrinterObserver.h"
#include "printers/PrinterPreferenceObserver.h"
#include "printers/SpoolerObserver.h"

template <class Observer>
void CPrinterList::StopReportingObserver(std::unique_ptr<Observer>& observer) {
    if (!observer) {
        observer = std::make_unique<Observer>();
        return;
    }
    if (m_lock.IsHeldByCurrentThread() && observer->IsRunning()) {
        m_retiredObservers.push_back(std::move(observer));
        observer = std::make_unique<Observer>();
        m_lock.DeferUntilReleased();
        return;
    }
    observer->StopObserve();
}

void CPrinterList::StopObservers() {
    // Under the list lock, so that two rebuilds (the user-interface thread and the spooler observer's)
    // never stop or swap the same observer at once.
    CPrinterListLock::CScoped hold(m_lock);
    if (m_printerObserver) m_printerObserver->StopObserve();  // never waits
    if (!m_defaultPrinterObserver || !m_preferenceObserver || !m_networkPreferenceObserver) return;
    StopReportingObserver(m_defaultPrinterObserver);
    StopReportingObserver(m_preferenceObserver);
    StopReportingObserver(m_networkPreferenceObserver);
}

void CPrinterList::RunDeferredWork() {
    std::vector<std::unique_ptr<CKvThread>> retired;
    bool waitForWorkers = false;
    {
        CPrinterListLock::CScoped hold(m_lock);
        retired.swap(m_retiredObservers);
        waitForWorkers = m_workerWaitPending;
        m_workerWaitPending = false;
    }
    // Each retired observer stops its thread as it is destroyed; a report it was making gets the lock
    // now and ends.
    retired.clear();
    if (waitForWorkers) WaitForWorkerThreads();
}

BOOL CPrinterList::RestartChangeObserver() {
    KV_LOG(4, u"..\\PrinterList:2566 [CPrinterList::RestartChangeObserver] ", u"Starting change detection...");
    CPrinterListLock::CScoped hold(m_lock);
    if (!m_settings.ChangeDetectionEnabled && !m_settings.AddRemoveDetectionEnabled) {
        KV_LOG(4, u"..\\PrinterList:2569 [CPrinterList::RestartChangeObserver] ", u"Change detection is disabled.");
        return TRUE;
    }
    if (m_closing || !m_printerObserver) return TRUE;
    if (!m_spoolerObserver) {
        // A failure to start it is not reported: the list works without spooler observation.
        m_spoolerObserver = std::make_unique<CSpoolerObserver>(this, m_timing.spoolerPassMs, m_timing.spoolerStopWaitMs);
        m_spoolerObserver->Start();
    }
    std::list<CPrinterInfo*> printers;
    for (auto& entry : m_printers) {
        CPrinterInfo* record = entry.second.Get();
        if (record != nullptr && record->m_virtual == 0) printers.push_back(record);
    }
    return m_printerObserver->StartObserve(printers, this, m_settings.ChangeDetectionEnabled != 0,
                                           m_settings.AddRemoveDetectionEnabled != 0)
               ? TRUE
               : FALSE;
}

BOOL CPrinterList::StartAllChangeObserversIfNeeded() {
    CPrinterListLock::CScoped hold(m_lock);
    if (!m_settings.ChangeDetectionEnabled || m_closing) return TRUE;
    KV_LOG(4, u"..\\PrinterList:2579 [CPrinterList::StartAllChangeObserversIfNeeded] ",
           u"Starting advanced printer changes detection...");
    // StartObserve begins by stopping: a running observer is retired first, so nothing waits here.
    StopReportingObserver(m_defaultPrinterObserver);
    StopReportingObserver(m_preferenceObserver);
    StopReportingObserver(m_networkPreferenceObserver);
    // These observers only refine what the list knows; one that cannot start (a connection key with
    // an unusable DEVMODE value, say) must not cost the user every printer. It is logged and the
    // list stands without it; the next restart of the observation tries it again.
    const struct {
        bool started;
        const WCHAR* what;
    } observers[] = {
        {m_defaultPrinterObserver->StartObserve(this), u"default printer observer"},
        {m_preferenceObserver->StartObserve(this), u"printer preference observer"},
        {m_networkPreferenceObserver->StartObserve(this), u"network printer preference observer"},
    };
    for (const auto& observer : observers) {
        if (!observer.started)
            KV_LOG(1, u"..\\PrinterList:2590 [CPrinterList::StartAllChangeObserversIfNeeded] ",
                   u"Starting the %s failed; the printer list goes on without it.", observer.what);
    }
    KV_LOG(4, u"..\\PrinterList:2582 [CPrinterList::StartAllChangeObserversIfNeeded] ",
           u"Advanced printer changes detection started.");
    return TRUE;
}
