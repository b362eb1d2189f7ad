#pragma once
// The one object through which the printer list learns that printers were added, deleted or changed
// on the machine. It keeps a snapshot of the printers it was started with, drives the printer change
// controller (spooler notifications) and the printer connection observer (registry), passes changes
// on as they come, and turns the bare added/removed signals into lists of new and missing printers
// by enumerating the machine's printers and comparing them with the snapshot.
//
// Lock order: the printer list's lock, then this observer's lock. The lock is never held while the
// listener is called or while a watcher is started or stopped.
#include <list>

#include "printers/NetworkPrinterObserver.h"
#include "printers/PrinterObserverController.h"
#include "printers/PrinterObserverListeners.h"

class CPrinterObserver : public CPrinterAllListener {
public:
    explicit CPrinterObserver(DWORD quietPeriodMs = CPrinterObserverController::kDefaultQuietPeriodMs);
    ~CPrinterObserver();  // StopObserve; the watchers stop their threads as they are destroyed

    // Restarts the whole observation with these printers (null entries are skipped). False for a
    // null listener, both flags off, or a watcher that cannot start (then nothing is watched).
    bool StartObserve(const std::list<CPrinterInfo*>& printers, CPrinterObserverListener* listener, bool detectChange,
                      bool detectAddRemove);
    // Stops reporting and empties the snapshot; never waits for a thread.
    void StopObserve();
    // Returns once the change workers have ended (after StopObserve).
    void WaitForWorkers() const { m_controller.WaitForWorkers(); }
    void SetQuietPeriod(DWORD milliseconds) { m_controller.SetQuietPeriod(milliseconds); }

    void PrinterChanged(LONG id, LPCWSTR name, LPCWSTR newName, DWORD rootCause) override;
    BOOL CanHandleChanges() override;
    void PrinterAdded() override;
    void PrinterRemoved() override;

private:
    CPrinterObserverListener* Listener();

    CRITICAL_SECTION m_lock;  // guards the snapshot and the listener
    CShortPrinterInfoList m_snapshot;
    CPrinterObserverListener* m_listener = nullptr;
    CPrinterObserverController m_controller;
    CNetworkPrinterObserver m_networkObserver;
};
