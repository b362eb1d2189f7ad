// The printer change worker: one wait on its stop and update events and on one change notification
// per watched printer.
#include "printers/PrinterObserverWorker.h"

#include <memory>
#include <new>
#include <vector>

#include "foundation/DebugLog.h"
#include "platform/spoolnotify.h"
#include "printers/SpoolerBufferSize.h"

// Watches up to kMaxSlots printers, or the print server, on one thread per worker. Initialize
// creates the worker, AddPrinters fills slots from the caller's thread, and the update event makes
// the worker's thread open them in UpdateEventList. Wait handle 0 is stop, 1 is update, and handle
// i + 2 belongs to slot i; m_printers[i] is set only while that handle is a real change
// notification. Used slots are contiguous and end at the first id 0. Slots and handles are changed
// under m_lock, which is released before a report. The thread deletes its worker when the loop
// ends.
std::atomic<DWORD> CPrinterObserverWorker::s_runningWorkers{0};

namespace {

// Every slot watches the same thing: the printer itself (added, set, deleted, connection failed) and
// its default DEVMODE; jobs, forms, ports and drivers are not watched.
WORD g_devModeField = PRINTER_NOTIFY_FIELD_DEVMODE;
// The 1 is the number of entries behind the field pointer and must grow with g_devModeField if
// more fields are watched.
PRINTER_NOTIFY_OPTIONS_TYPE g_notifyType = {PRINTER_NOTIFY_TYPE, 0, 0, 0, 1, &g_devModeField};
// The leading 2 is the structure version the spooler API requires; the 1 counts the entries behind
// the type pointer.
PRINTER_NOTIFY_OPTIONS g_notifyOptions = {2, 0, 1, &g_notifyType};

}  // namespace

// Returns a running worker with no slots, or null with nothing left behind. The caller does not
// own the result: once the thread runs, ThreadMain deletes the worker, so the pointer may be used
// only until the worker is stopped or has reported its failure.
CPrinterObserverWorker* CPrinterObserverWorker::Initialize(CPrinterAllListener* changeListener,
                                                           CObserverWorkerFailureListener* failureListener,
                                                           std::atomic<DWORD>* liveWorkers) {
    if (changeListener == nullptr || failureListener == nullptr) return nullptr;
    auto* worker = new (std::nothrow) CPrinterObserverWorker();
    if (worker == nullptr) return nullptr;
    InitializeCriticalSection(&worker->m_lock);
    worker->m_changeListener = changeListener;
    worker->m_failureListener = failureListener;
    worker->m_handleCount = 2;
    // The events come before the thread, so that a failure discards a worker whose thread never ran.
    for (int i = 0; i < 2; ++i) {
        // Auto-reset and initially unsignalled: one SetEvent releases one wait, and a signal set
        // before the thread waits is kept until it does.
        worker->m_waitHandles[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (worker->m_waitHandles[i] == nullptr) {
            KV_LOG(1, u"..\\PrinterObserverWorker:38 [CPrinterObserverWorker::Initialize] ",
                   u"CreateEvent failed with error %u.", GetLastError());
            delete worker;
            return nullptr;
        }
    }
    // Created suspended so that the thread object, the auto-delete flag and both counters are in
    // place before ThreadMain can finish and delete the worker.
    CWinThread* thread = AfxBeginThread(&ThreadMain, worker, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (thread == nullptr) {
        KV_LOG(1, u"..\\PrinterObserverWorker:46 [CPrinterObserverWorker::Initialize] ",
               u"AfxBeginThread failed with error %u.", GetLastError());
        delete worker;
        return nullptr;
    }
    worker->m_thread = thread;
    thread->m_bAutoDelete = TRUE;
    // Read before ResumeThread, because the thread object deletes itself when the thread ends and
    // may be gone by the time of the log call below.
    const DWORD threadId = thread->m_nThreadID;
    // Counted before it runs, so that a wait for pending workers started right now includes it.
    ++s_runningWorkers;
    worker->m_liveWorkers = liveWorkers;
    // Counts this controller's workers, while s_runningWorkers counts those of the whole process;
    // ThreadMain lowers both.
    if (liveWorkers != nullptr) ++*liveWorkers;
    thread->ResumeThread();
    KV_LOG(8, u"..\\PrinterObserverWorker:57 [CPrinterObserverWorker::Initialize] ",
           u"New observer worker created (Obj=0x%X/Thread=%d)",
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(worker)), threadId);
    return worker;
}

CPrinterObserverWorker::~CPrinterObserverWorker() {
    KV_LOG(8, u"..\\PrinterObserverWorker:64 [CPrinterObserverWorker::~CPrinterObserverWorker] ",
           u"Observer worker destroyed.");
    for (int i = 0; i < 2; ++i)
        if (m_waitHandles[i] != nullptr) CloseHandle(m_waitHandles[i]);
    for (DWORD i = 0; i < kMaxSlots; ++i) {
        HANDLE wait = m_waitHandles[i + 2];
        if (wait != nullptr) {
            // A handle with an open printer beside it is a change notification and needs its own
            // close function; without one it is the dummy event of a slot that could not be
            // watched.
            if (m_printers[i] != nullptr) FindClosePrinterChangeNotification(wait);
            else CloseHandle(wait);
        }
        if (m_printers[i] != nullptr) ClosePrinter(m_printers[i]);
    }
    DeleteCriticalSection(&m_lock);
}

UINT CPrinterObserverWorker::ThreadMain(LPVOID parameter) {
    auto* worker = static_cast<CPrinterObserverWorker*>(parameter);
    worker->InitInstance();
    // Copied out first, since the member is gone after the delete but the counter still has to be
    // lowered.
    std::atomic<DWORD>* liveWorkers = worker->m_liveWorkers;
    delete worker;
    // Counted down only once the worker is gone: whoever waits for pending workers may then unload
    // what the worker used.
    --s_runningWorkers;
    if (liveWorkers != nullptr) --*liveWorkers;
    return 0;
}

// Moves printers from the front of the list into free slots and leaves what does not fit, so the
// caller can hand the rest to the next worker. With K free slots and the print server wanted, it
// takes K - 1 printers. False means that there was nothing to add or no slot was free. Nothing is
// opened here; the worker's thread does that after the update event.
bool CPrinterObserverWorker::AddPrinters(std::list<CPrinterInfo*>& printers, bool observePrintServer, bool wake) {
    if (printers.empty() && !observePrintServer) return false;
    EnterCriticalSection(&m_lock);
    // Slots are filled from the first unused one: the handle count only counts slots already opened
    // by the worker thread, and a second fill before the thread opened the first must not overwrite it.
    DWORD index = 0;
    while (index < kMaxSlots && m_slots[index].id != 0) ++index;
    if (index >= kMaxSlots) {
        LeaveCriticalSection(&m_lock);
        return false;
    }
    if (observePrintServer) {
        // The print server slot has no name or driver and is recognised by its id alone, which
        // must differ from 0 because 0 marks a free slot.
        m_slots[index] = Slot{kPrintServerId, std::u16string(), std::u16string()};
        ++index;
    }
    while (index < kMaxSlots && !printers.empty()) {
        CPrinterInfo* record = printers.front();
        printers.pop_front();
        // A null entry is consumed without using up a slot.
        if (record == nullptr) continue;
        m_slots[index] = Slot{record->m_printerId, record->m_name, record->m_driver};
        ++index;
    }
    // With wake off the slots stay unopened until Wake, which lets the controller fill all its
    // workers first.
    if (wake) SetEvent(m_waitHandles[1]);
    LeaveCriticalSection(&m_lock);
    return true;
}

void CPrinterObserverWorker::Wake() { SetEvent(m_waitHandles[1]); }

// Only signals. The thread notices at its next wait or at a StopRequested check inside
// UpdateEventList, then ends and deletes the worker.
void CPrinterObserverWorker::Stop() { SetEvent(m_waitHandles[0]); }

// Polls the process-wide counter, so it waits for the workers of every controller. It does not
// stop them; a worker that was not told to stop keeps it waiting.
void CPrinterObserverWorker::WaitForPendigWorkers() {
    KV_LOG(4, u"..\\PrinterObserverWorker:117 [CPrinterObserverWorker::WaitForPendigWorkers] ",
           u"Start waiting for pending observer worker...");
    while (s_runningWorkers.load() != 0) Sleep(10);
    KV_LOG(4, u"..\\PrinterObserverWorker:120 [CPrinterObserverWorker::WaitForPendigWorkers] ",
           u"Waiting for pending observer worker finished!");
}

// Runs the worker's whole life on its thread and returns when it is to end. When several handles
// are signalled the wait returns the lowest index, so a stop comes before an update and an update
// before printer changes. ThreadMain ignores the return value.
bool CPrinterObserverWorker::InitInstance() {
    KV_LOG(8, u"..\\PrinterObserverWorker:125 [CPrinterObserverWorker::InitInstance] ", u"Observer worker started.");
    bool abnormal = false;
    for (;;) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        {
            // A copy: the slots may move while the worker waits (only this thread moves them, but
            // AddPrinters fills new ones under the lock).
            EnterCriticalSection(&m_lock);
            count = m_handleCount;
            for (DWORD i = 0; i < count; ++i) handles[i] = m_waitHandles[i];
            LeaveCriticalSection(&m_lock);
        }
        // Waits without the lock, otherwise AddPrinters could not fill slots while the worker is
        // idle.
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        if (result == WAIT_FAILED || result == WAIT_TIMEOUT) {
            KV_LOG(1, u"..\\PrinterObserverWorker:140 [CPrinterObserverWorker::InitInstance] ",
                   u"WaitForMultipleObjects failed (Result=%u  Error=%u)!", result, GetLastError());
            abnormal = true;
            break;
        }
        if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) continue;
        // Handle index 5, for example, is slot 3, as the first two handles are the events.
        const DWORD index = result - WAIT_OBJECT_0;
        if (index == 0) break;
        if (index == 1) {
            if (!UpdateEventList()) {
                abnormal = true;
                break;
            }
            continue;
        }
        if (index < count && !HandlePrinterChanges(index - 2)) {
            abnormal = true;
            break;
        }
    }
    // Must come before ThreadMain deletes the worker, so that the controller drops its pointer in
    // time. An ordinary stop through event 0 is not reported. A stop noticed inside
    // UpdateEventList is, and then finds nothing to remove if the controller has already cleared
    // its list.
    if (abnormal) m_failureListener->ObserverFailed(this);
    KV_LOG(8, u"..\\PrinterObserverWorker:157 [CPrinterObserverWorker::InitInstance] ", u"Observer worker stopped.");
    return false;
}

// The stop event resets itself, so a true answer uses the signal up. The caller must then end the
// loop, because the next wait would no longer see the stop; UpdateEventList does so by returning
// false.
bool CPrinterObserverWorker::StopRequested() const {
    return WaitForSingleObject(m_waitHandles[0], 0) == WAIT_OBJECT_0;
}

// Opens every used slot that is not watched yet, both new ones and those left on a dummy event. A
// printer that cannot be opened does not end the worker. False means a stop was requested or not
// even a dummy event could be created. It runs on the worker's thread and holds the lock
// throughout, so AddPrinters waits meanwhile.
bool CPrinterObserverWorker::UpdateEventList() {
    EnterCriticalSection(&m_lock);
    DWORD failures = 0;
    for (DWORD i = 0; i < kMaxSlots && m_slots[i].id != 0; ++i) {
        if (m_printers[i] != nullptr) continue;
        const bool printServer = m_slots[i].id == kPrintServerId;
        std::u16string name = printServer ? std::u16string() : m_slots[i].name;
        // A slot with a dummy event is already counted. Three new slots raise the count from 2 to
        // 5, and retrying one of them leaves it at 5.
        if (m_waitHandles[i + 2] != nullptr) {
            CloseHandle(m_waitHandles[i + 2]);  // the dummy event of an earlier failure
            m_waitHandles[i + 2] = nullptr;
        } else {
            ++m_handleCount;
        }
        KV_LOG(8, u"..\\PrinterObserverWorker:177 [CPrinterObserverWorker::UpdateEventList] ", u"Opening printer '%s'...",
               name);
        HANDLE printer = nullptr;
        bool watched = false;
        // A null name opens the local print server itself instead of a printer.
        if (!OpenPrinterW(printServer ? nullptr : name.data(), &printer, nullptr)) {
            KV_LOG(1, u"..\\PrinterObserverWorker:182 [CPrinterObserverWorker::UpdateEventList] ",
                   u"OpenPrinter '%s' failed with error %u.", name, GetLastError());
        } else {
            if (StopRequested()) {
                ClosePrinter(printer);
                // Nothing watches this slot; the destructor must not take its handle for a notification.
                KV_LOG(4, u"..\\PrinterObserverWorker:188 [CPrinterObserverWorker::UpdateEventList] ",
                       u"Printer observation canceled.");
                LeaveCriticalSection(&m_lock);
                return false;
            }
            HANDLE notification = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_PRINTER, 0, &g_notifyOptions);
            // The API reports failure as INVALID_HANDLE_VALUE; neither value may get into the
            // handles to wait on.
            if (notification == nullptr || notification == INVALID_HANDLE_VALUE) {
                KV_LOG(1, u"..\\PrinterObserverWorker:195 [CPrinterObserverWorker::UpdateEventList] ",
                       u"FindFirstPrinterChangeNotification '%s' failed with error %u.", name, GetLastError());
                ClosePrinter(printer);
            } else {
                // From here the slot owns both handles, so the early return below can leave
                // closing them to the destructor.
                m_printers[i] = printer;
                m_waitHandles[i + 2] = notification;
                watched = true;
                // Asked again because the spooler call can take long, and a stop should not have
                // to wait for the remaining slots.
                if (StopRequested()) {
                    KV_LOG(4, u"..\\PrinterObserverWorker:203 [CPrinterObserverWorker::UpdateEventList] ",
                           u"Printer observation canceled.");
                    LeaveCriticalSection(&m_lock);
                    return false;
                }
                KV_LOG(8, u"..\\PrinterObserverWorker:208 [CPrinterObserverWorker::UpdateEventList] ",
                       u"Printer observation for '%s' started.", name);
            }
        }
        if (!watched) {
            // A dummy event that never fires keeps the wait handles aligned with the slots; the slot is
            // tried again at the next update.
            m_waitHandles[i + 2] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ++failures;
            if (m_waitHandles[i + 2] == nullptr) {
                KV_LOG(1, u"..\\PrinterObserverWorker:218 [CPrinterObserverWorker::UpdateEventList] ",
                       u"Creating dummy event failed with error %u.", GetLastError());
                --m_handleCount;  // the wait must not take a null handle
                LeaveCriticalSection(&m_lock);
                return false;
            }
        }
    }
    // Each unwatched slot was tried in this pass, so failures equals the number of dummy events:
    // 12 handles with 1 failure means 12 - 2 - 1 = 9 watched slots.
    KV_LOG(4, u"..\\PrinterObserverWorker:226 [CPrinterObserverWorker::UpdateEventList] ", u"Now observing %u printers.",
           m_handleCount - 2 - failures);
    LeaveCriticalSection(&m_lock);
    return true;
}

// Swaps the slot's notification for an event that never fires but keeps the slot, so the handles
// of later slots stay in place. The caller holds the lock. False means there is no event to wait
// on, and the worker has to end.
bool CPrinterObserverWorker::StopWatchingSlot(DWORD slotIndex) {
    if (!FindClosePrinterChangeNotification(m_waitHandles[slotIndex + 2]))
        KV_LOG(2, u"..\\PrinterObserverWorker:236 [CPrinterObserverWorker::StopWatchingSlot] ",
               u"FindClosePrinterChangeNotification failed with error %u.", GetLastError());
    ClosePrinter(m_printers[slotIndex]);
    // Null marks the handle beside it as a plain event, so the destructor closes it correctly and
    // the next UpdateEventList opens the slot again.
    m_printers[slotIndex] = nullptr;
    m_waitHandles[slotIndex + 2] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_waitHandles[slotIndex + 2] == nullptr) {
        KV_LOG(1, u"..\\PrinterObserverWorker:243 [CPrinterObserverWorker::StopWatchingSlot] ",
               u"Creating dummy event failed with error %u.", GetLastError());
        return false;
    }
    KV_LOG(2, u"..\\PrinterObserverWorker:247 [CPrinterObserverWorker::StopWatchingSlot] ",
           u"Printer observation for '%s' suspended until the next update.", m_slots[slotIndex].name);
    return true;
}

// Reads what happened to one slot and passes it on as at most one report. A false result, given
// only when a failed notification cannot be replaced by a dummy event, ends the worker.
bool CPrinterObserverWorker::HandlePrinterChanges(DWORD slotIndex) {
    if (slotIndex >= kMaxSlots) return true;
    EnterCriticalSection(&m_lock);
    if (m_printers[slotIndex] == nullptr) {
        LeaveCriticalSection(&m_lock);
        return true;
    }
    DWORD change = 0;
    LPVOID info = nullptr;
    // This call also rearms the notification, so it is needed even for changes that end up not
    // being reported.
    if (!FindNextPrinterChangeNotification(m_waitHandles[slotIndex + 2], &change, nullptr, &info)) {
        KV_LOG(1, u"..\\PrinterObserverWorker:242 [CPrinterObserverWorker::HandlePrinterChanges] ",
               u"FindNextPrinterChangeNotification failed with error %u.", GetLastError());
        // The notification stays signalled after a failure: waiting on it again would spin. The slot
        // gives it up and waits on a dummy event, as a printer that could not be watched does, until
        // the next update opens it again.
        const bool ok = StopWatchingSlot(slotIndex);
        LeaveCriticalSection(&m_lock);
        return ok;
    }
    // Copied because the report is made after the lock is released, and removing a deleted printer
    // moves other slots into this place.
    const Slot slot = m_slots[slotIndex];
    const bool printServer = slot.id == kPrintServerId;
    // Stands for an unknown cause and stays if the spooler sent no printer field with the change.
    DWORD rootCause = 0xFFFFFFFFu;
    if (info != nullptr) {
        const auto* notifyInfo = static_cast<const PRINTER_NOTIFY_INFO*>(info);
        if ((change & PRINTER_CHANGE_SET_PRINTER) != 0 && !printServer) {
            for (DWORD k = 0; k < notifyInfo->Count; ++k) {
                if (notifyInfo->aData[k].Type != PRINTER_NOTIFY_TYPE) continue;
                // Only the first printer entry counts; further changed fields in the same
                // notification are not passed on.
                rootCause = notifyInfo->aData[k].Field;
                KV_LOG(8, u"..\\PrinterObserverWorker:256 [CPrinterObserverWorker::HandlePrinterChanges] ",
                       u"%s (%d):  PRINTER_NOTIFY_TYPE, rootCause=%u ", slot.name, static_cast<int>(slotIndex), rootCause);
                break;
            }
        }
        // The spooler allocated this block, so it has to go back through the matching function,
        // whichever branch follows.
        FreePrinterNotifyInfo(static_cast<PPRINTER_NOTIFY_INFO>(info));
    }
    // The lock is let go before every report: the controller takes its own lock, and the printer list
    // behind it may restart the observation.
    if (change & PRINTER_CHANGE_ADD_PRINTER) {
        LeaveCriticalSection(&m_lock);
        m_changeListener->PrinterAdded();
    } else if (change & PRINTER_CHANGE_DELETE_PRINTER) {
        // The print server slot stays, since what was deleted is one of its printers and not the
        // server being watched.
        if (!printServer) {
            KV_LOG(4, u"..\\PrinterObserverWorker:270 [CPrinterObserverWorker::HandlePrinterChanges] ",
                   u"Printer '%s' deleted.", slot.name);
            RemovePrinterFromList(slotIndex);
        }
        LeaveCriticalSection(&m_lock);
        m_changeListener->PrinterRemoved();
    } else if ((change & PRINTER_CHANGE_SET_PRINTER) && !printServer) {
        std::u16string current;
        // Without the current name a rename cannot be told from another change, so nothing is
        // reported.
        if (!GetPrinterName(m_printers[slotIndex], current)) {
            LeaveCriticalSection(&m_lock);
        } else if (current != slot.name) {
            LeaveCriticalSection(&m_lock);
            // If slot A is now called B, this reports A with the new name B; the slot then takes
            // the name B, and the next change is reported for B.
            m_changeListener->PrinterChanged(slot.id, slot.name.c_str(), current.c_str(), rootCause);
            EnterCriticalSection(&m_lock);
            // Only this thread moves slots, so the slot is still the one reported.
            if (m_slots[slotIndex].id == slot.id) m_slots[slotIndex].name = current;
            LeaveCriticalSection(&m_lock);
        } else {
            LeaveCriticalSection(&m_lock);
            m_changeListener->PrinterChanged(slot.id, slot.name.c_str(), nullptr, rootCause);
        }
    } else {
        LeaveCriticalSection(&m_lock);
        // Covers the remaining changes of a watched printer. Other changes of the print server and
        // notifications without change flags are dropped.
        if (!printServer && change != 0) m_changeListener->PrinterChanged(slot.id, slot.name.c_str(), nullptr, 0xFFFFFFFFu);
    }
    return true;
}

// Returns kMaxSlots if no slot is used. It stops at the first free slot and so relies on there
// being no gaps.
DWORD CPrinterObserverWorker::LastUsedSlot() const {
    DWORD last = kMaxSlots;
    for (DWORD i = 0; i < kMaxSlots && m_slots[i].id != 0; ++i) last = i;
    return last;
}

// Closes the slot and moves the later ones down, because UpdateEventList, AddPrinters and
// LastUsedSlot take the first free slot as the end. The caller holds the lock, and only the
// worker's thread may call this, as the loop there maps handle numbers to slots.
void CPrinterObserverWorker::RemovePrinterFromList(DWORD slotIndex) {
    if (slotIndex >= kMaxSlots || m_printers[slotIndex] == nullptr) return;
    if (!FindClosePrinterChangeNotification(m_waitHandles[slotIndex + 2]))
        KV_LOG(2, u"..\\PrinterObserverWorker:305 [CPrinterObserverWorker::RemovePrinterFromList] ",
               u"FindClosePrinterChangeNotification failed with error %u.", GetLastError());
    if (!ClosePrinter(m_printers[slotIndex]))
        KV_LOG(2, u"..\\PrinterObserverWorker:308 [CPrinterObserverWorker::RemovePrinterFromList] ",
               u"ClosePrinter failed with error %u.", GetLastError());
    m_printers[slotIndex] = nullptr;
    m_waitHandles[slotIndex + 2] = nullptr;
    const DWORD last = LastUsedSlot();  // at least slotIndex, which is still used
    // Removing slot 1 of A, B, C, D moves C to 1 and D to 2, then clears slot 3, and the handle
    // count drops from 6 to 5. If the removed slot is the last one, nothing moves.
    for (DWORD j = slotIndex; j < last; ++j) {
        m_printers[j] = m_printers[j + 1];
        m_slots[j] = m_slots[j + 1];
        m_waitHandles[j + 2] = m_waitHandles[j + 3];
    }
    m_printers[last] = nullptr;
    m_slots[last] = Slot{};
    // The handle now belongs to the slot below; a copy left here would be closed twice by the
    // destructor.
    m_waitHandles[last + 2] = nullptr;
    --m_handleCount;
}

// Asks the spooler for the size first and then for the data. On failure the name is left
// unchanged.
bool CPrinterObserverWorker::GetPrinterName(HANDLE printer, std::u16string& name) {
    DWORD needed = 0;
    if (!GetPrinterW(printer, 1, nullptr, 0, &needed)) {
        const DWORD error = GetLastError();
        // These two errors are the expected answer to the call without a buffer; any other error,
        // or no size, means that the printer cannot be read.
        if ((error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) || needed == 0) {
            KV_LOG(1, u"..\\PrinterObserverWorker:329 [CPrinterObserverWorker::GetPrinterName] ",
                   u"GetPrinter failed with error %u.", error);
            return false;
        }
    }
    // The size comes from the spooler, so it is checked before that much memory is allocated.
    if (needed == 0 || !IsAcceptableSpoolerBufferSize(needed)) {
        KV_LOG(1, u"..\\PrinterObserverWorker:335 [CPrinterObserverWorker::GetPrinterName] ",
               u"GetPrinter failed with error %u.", static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        return false;
    }
    std::vector<BYTE> buffer(needed);
    // Fails if the data has outgrown the buffer since the first call; there is no retry.
    if (!GetPrinterW(printer, 1, buffer.data(), needed, &needed)) {
        KV_LOG(1, u"..\\PrinterObserverWorker:341 [CPrinterObserverWorker::GetPrinterName] ",
               u"GetPrinter failed with error %u.", GetLastError());
        return false;
    }
    const auto* record = reinterpret_cast<const PRINTER_INFO_1W*>(buffer.data());
    // pName points into the buffer, so the text is copied out before the buffer is freed.
    name = record->pName != nullptr ? record->pName : u"";
    return true;
}
