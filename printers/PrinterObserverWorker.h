#pragma once
// A thread that watches up to 62 printers (or the local print server and 61 printers) through the
// spooler's printer change notifications and reports each change to its change listener (the printer
// change controller). One wait covers at most 64 handles; two are the worker's own stop and update
// events, which leaves 62 slots. The worker lives as long as its thread and deletes itself when the
// thread ends.
#include <atomic>
#include <list>
#include <string>

#include "platform/framework/WinThread.h"
#include "platform/kernel.h"
#include "printers/PrinterInfo.h"
#include "printers/PrinterObserverListeners.h"

class CPrinterObserverWorker {
public:
    static constexpr DWORD kMaxSlots = MAXIMUM_WAIT_OBJECTS - 2;  // 62
    static constexpr LONG kPrintServerId = static_cast<LONG>(0x80000000u);

    // Creates and starts a worker; null when a listener is missing or the thread or its events
    // cannot be made (logged). The worker deletes itself when its thread ends.
    // liveWorkers (optional) counts this worker until its thread touches nothing of the owner any
    // more, so that the owner can wait for its own workers alone.
    static CPrinterObserverWorker* Initialize(CPrinterAllListener* changeListener,
                                              CObserverWorkerFailureListener* failureListener,
                                              std::atomic<DWORD>* liveWorkers = nullptr);
    // Fills free slots (the print server first, then the printers in list order, none of them null)
    // and wakes the worker; the printers taken are removed from the list. False when there is
    // nothing to add or no slot is free.
    // wake false leaves the waking to Wake (a caller that fills many workers wakes them together).
    bool AddPrinters(std::list<CPrinterInfo*>& printers, bool observePrintServer, bool wake = true);
    // Signals the update event: the worker opens the slots it was given.
    void Wake();
    // Signals the stop event; the worker ends and deletes itself. The caller must not use the
    // pointer afterwards.
    void Stop();
    // Returns once no worker thread is inside its body (checked every 10 ms).
    static void WaitForPendigWorkers();
    // Worker threads inside their body now.
    static DWORD RunningWorkers() { return s_runningWorkers.load(); }

private:
    struct Slot {
        LONG id = 0;  // 0: unused; kPrintServerId: the local print server
        std::u16string name;
        std::u16string driver;
    };

    CPrinterObserverWorker() = default;
    ~CPrinterObserverWorker();
    CPrinterObserverWorker(const CPrinterObserverWorker&) = delete;
    CPrinterObserverWorker& operator=(const CPrinterObserverWorker&) = delete;

    static UINT ThreadMain(LPVOID parameter);
    // The thread body; always false (the thread ends and the worker is deleted).
    bool InitInstance();
    bool UpdateEventList();
    // False when the worker cannot go on (a slot could not be given its dummy event).
    bool HandlePrinterChanges(DWORD slotIndex);
    // With the lock held: closes the slot's notification and printer and waits on a dummy event
    // instead, so that the next update opens it again. False when no dummy event can be made.
    bool StopWatchingSlot(DWORD slotIndex);
    // With the lock held.
    void RemovePrinterFromList(DWORD slotIndex);
    bool GetPrinterName(HANDLE printer, std::u16string& name);
    bool StopRequested() const;
    DWORD LastUsedSlot() const;  // with the lock held; kMaxSlots when none is used

    static std::atomic<DWORD> s_runningWorkers;

    CRITICAL_SECTION m_lock;  // guards the slots, both handle arrays and the handle count
    HANDLE m_waitHandles[MAXIMUM_WAIT_OBJECTS] = {};  // [0] stop, [1] update, [i + 2] slot i
    HANDLE m_printers[kMaxSlots] = {};                 // open spooler printer of slot i, or null
    Slot m_slots[kMaxSlots];
    DWORD m_handleCount = 2;
    CPrinterAllListener* m_changeListener = nullptr;
    CObserverWorkerFailureListener* m_failureListener = nullptr;
    CWinThread* m_thread = nullptr;  // deletes itself when the thread ends
    std::atomic<DWORD>* m_liveWorkers = nullptr;
};
