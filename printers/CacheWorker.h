#pragma once
// One printer's property block computed on its own thread for the properties cache. The worker
// reports exactly once to its controller (finished or failed) and then ends; its object deletes
// itself when the thread ends.
//
// The worker holds a share of its controller until it has reported, so a controller that its owner
// let go of while workers still run stays whole until the last of them is done: no worker ever calls
// into a destroyed controller. The process-wide pending-worker counter counts a worker from before
// its thread is resumed until after it let go of its controller, so a wait for pending workers that
// starts at any moment covers every worker that can still call back.
#include <atomic>
#include <memory>
#include <string>

#include "platform/framework/WinThread.h"
#include "platform/types.h"
#include "printers/CacheEventListener.h"
#include "printers/PrinterInfo.h"
#include "printers/PrinterProperty.h"

class CCacheWorker : public CWinThread {
public:
    // How often WaitForPendigWorkers looks at the counter.
    static constexpr DWORD kWaitPollMs = 50;

    // Starts a worker for the record's printer that reports to listener. Null (logged) for a null
    // record or listener, an empty name, or a thread that cannot be created.
    static CCacheWorker* RequestProps(const CPrinterInfo* record, std::shared_ptr<CCacheWorkerEventListener> listener);

    // Returns true once no worker is pending; false (with an error line) when timeoutMs passed first.
    // Never call it while holding a lock that a worker's report takes (the printer list's).
    static bool WaitForPendigWorkers(DWORD timeoutMs);
    static LONG PendingWorkers() { return s_pendingWorkers.load(); }

    // Print data that the remote side is sending goes before the cache: the job path calls this
    // for every block it writes, and a worker about to begin waits until no block was written for
    // quietMs, but not longer than maxDeferralMs in all (then it works anyway, at its low priority).
    static void NoteForegroundWork();
    static void SetForegroundDeferral(DWORD quietMs, DWORD maxDeferralMs);

    // Set by the controller (under its lock) when the worker is superseded or canceled; the result of
    // a canceled worker is thrown away by the controller, so a worker canceled before it began
    // computes nothing.
    void MarkCanceled() { m_canceled.exchange(1); }
    bool IsCanceled() const { return m_canceled.load() == 1; }

    LONG GetPrinterId() const { return m_printerId; }
    const std::u16string& GetPrinterName() const { return m_printerName; }

private:
    CCacheWorker();
    ~CCacheWorker() override;

    static UINT ThreadMain(LPVOID self);
    // The work: computes the block with every part and reports it.
    void InitInstance();

    // Waits as NoteForegroundWork describes; a canceled worker waits no longer.
    void GiveWayToForegroundWork() const;

    static std::atomic<LONG> s_pendingWorkers;
    static std::atomic<ULONGLONG> s_lastForegroundWork;  // tick of the last block written, 0 before any
    static std::atomic<DWORD> s_quietMs;
    static std::atomic<DWORD> s_maxDeferralMs;

    LONG m_printerId = 0;
    std::u16string m_printerName;
    std::shared_ptr<CCacheWorkerEventListener> m_listener;  // let go of before the counter is lowered
    std::atomic<LONG> m_canceled{0};
    CPrinterProperty m_property;
};
