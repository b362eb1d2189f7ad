// The printer observer: snapshot, watcher start-up and the comparison after an added/removed signal.
#include "printers/PrinterObserver.h"

#include <vector>

#include "foundation/DebugLog.h"
#include "printers/PrinterIter.h"

// Keeps a snapshot of id, name and driver for the watched printers and compares it with the
// machine's printers when a watcher signals an addition or removal. StartObserve fills the
// snapshot and starts the watchers, which report back to this object; the results go on to the
// listener. m_lock guards the snapshot and the listener pointer, and it is released before the
// listener is called, so the listener can take its own locks without nesting them inside this one.
CPrinterObserver::CPrinterObserver(DWORD quietPeriodMs) : m_controller(quietPeriodMs) { InitializeCriticalSection(&m_lock); }

CPrinterObserver::~CPrinterObserver() {
    StopObserve();
    // The watchers are members: they stop their threads (which report here) before this lock goes.
    m_controller.StopThread();
    m_networkObserver.StopThread();
    m_controller.WaitForWorkers();
    DeleteCriticalSection(&m_lock);
}

// Copies the pointer under the lock so that the caller can use it without holding the lock. The
// listener is not owned here and must outlive the callbacks that use it.
CPrinterObserverListener* CPrinterObserver::Listener() {
    EnterCriticalSection(&m_lock);
    CPrinterObserverListener* listener = m_listener;
    LeaveCriticalSection(&m_lock);
    return listener;
}

// Arguments are checked before anything is stopped, so a rejected call leaves a running
// observation untouched. The result is true only when every watcher that was asked for has
// started.
bool CPrinterObserver::StartObserve(const std::list<CPrinterInfo*>& printers, CPrinterObserverListener* listener,
                                    bool detectChange, bool detectAddRemove) {
    KV_LOG(4, u"..\\PrinterObserver:28 [CPrinterObserver::StartObserve] ",
           u"Starting observer (PrinterCount=%d, DetectChange=%i, DetectAddRemove=%i)...",
           static_cast<int>(printers.size()), detectChange ? 1 : 0, detectAddRemove ? 1 : 0);
    if (listener == nullptr || (!detectChange && !detectAddRemove)) return false;
    // Empties the snapshot of an earlier run; without this, the loop below would append to the old
    // entries.
    StopObserve();
    std::list<CPrinterInfo*> watched;
    EnterCriticalSection(&m_lock);
    for (CPrinterInfo* record : printers) {
        if (record == nullptr) continue;
        m_snapshot.push_back(_tagShortPrinterInfo{record->m_printerId, record->m_name, record->m_driver});
        watched.push_back(record);
    }
    // Set before the watchers start, because a signal can arrive as soon as they run and needs a
    // listener to go to.
    m_listener = listener;
    LeaveCriticalSection(&m_lock);
    bool controllerStarted = false;
    if (detectChange) {
        controllerStarted = m_controller.StartObserve(watched.empty() ? nullptr : &watched, detectAddRemove, this);
        KV_LOG(4, u"..\\PrinterObserver:45 [CPrinterObserver::StartObserve] ", u"Starting change/add/remove observer returned %i.",
               controllerStarted ? 1 : 0);
    } else {
        controllerStarted = m_controller.StartObserve(nullptr, true, this);
        KV_LOG(4, u"..\\PrinterObserver:49 [CPrinterObserver::StartObserve] ", u"Starting add/remove observer returned %i.",
               controllerStarted ? 1 : 0);
    }
    // Starts as true so that a run without add/remove detection, which skips the network watcher,
    // is not taken for a failure.
    bool networkStarted = true;
    if (controllerStarted && detectAddRemove) {
        networkStarted = m_networkObserver.StartObserve(this);
        KV_LOG(4, u"..\\PrinterObserver:55 [CPrinterObserver::StartObserve] ", u"Starting network observer returned %i.",
               networkStarted ? 1 : 0);
    }
    // A half-started observation is rolled back: if the controller runs but the network watcher
    // fails, both are stopped.
    if (!controllerStarted || !networkStarted) {
        StopObserve();
        return false;
    }
    return true;
}

void CPrinterObserver::StopObserve() {
    KV_LOG(8, u"..\\PrinterObserver:66 [CPrinterObserver::StopObserve] ", u"Stopping observer...");
    // The watchers are stopped without holding m_lock, since their callbacks take it themselves.
    m_controller.StopObserve();
    m_networkObserver.StopObserve();
    EnterCriticalSection(&m_lock);
    m_snapshot.clear();
    LeaveCriticalSection(&m_lock);
}

void CPrinterObserver::PrinterChanged(LONG id, LPCWSTR name, LPCWSTR newName, DWORD rootCause) {
    KV_LOG(8, u"..\\PrinterObserver:75 [CPrinterObserver::PrinterChanged] ", u"Printer has changed.");
    if (CPrinterObserverListener* listener = Listener()) listener->PrinterChanged(id, name, newName, rootCause);
    // Only a rename touches the snapshot. If the old name stayed there, the next comparison would
    // report it as deleted and the new name as added.
    if (newName == nullptr || newName[0] == 0 || name == nullptr) return;
    EnterCriticalSection(&m_lock);
    for (_tagShortPrinterInfo& entry : m_snapshot) {
        if (entry.id == id && entry.name == name) {
            KV_LOG(8, u"..\\PrinterObserver:81 [CPrinterObserver::PrinterChanged] ", u"Snapshot list updated '%s' -> '%s'.",
                   name, newName);
            entry.name = newName;
            break;
        }
    }
    LeaveCriticalSection(&m_lock);
}

BOOL CPrinterObserver::CanHandleChanges() {
    CPrinterObserverListener* listener = Listener();
    return listener != nullptr ? listener->CanHandleChanges() : TRUE;
}

// Each snapshot entry found on the machine is struck from the iterator, so what remains there is
// new. With A and B in the snapshot and B and C on the machine, A is deleted and C is added.
void CPrinterObserver::PrinterAdded() {
    KV_LOG(8, u"..\\PrinterObserver:96 [CPrinterObserver::PrinterAdded] ", u"Printer was added.");
    CShortPrinterInfoList deleted;
    std::vector<_tagShortPrinterInfo> driverChanges;
    CAddedPrinterList added;
    EnterCriticalSection(&m_lock);
    CPrinterIter machine(nullptr);
    // Without a usable printer enumeration nothing is reported, as every snapshot entry would
    // otherwise look deleted.
    if (!machine.Initialize()) {
        LeaveCriticalSection(&m_lock);
        return;
    }
    for (_tagShortPrinterInfo& entry : m_snapshot) {
        std::u16string driver;
        if (machine.FindAndRemoveFromIterScope(entry.name.c_str(), &driver)) {
            // An empty driver name is not treated as a change. A real change is written back to
            // the snapshot, so the next comparison does not report it again.
            if (!driver.empty() && driver != entry.driver) {
                entry.driver = driver;
                driverChanges.push_back(entry);
            }
        } else {
            deleted.push_back(entry);
        }
    }
    CPrinterObserverListener* listener = m_listener;
    LeaveCriticalSection(&m_lock);
    // The changes are copies, so their strings stay valid after the lock is released. The null new
    // name tells PrinterChanged apart from a rename.
    if (listener != nullptr)
        for (const auto& change : driverChanges) listener->PrinterChanged(change.id, change.name.c_str(), nullptr, 0xFFFFFFFFu);
    std::u16string name;
    for (bool more = machine.GetFirst(&name); more; more = machine.GetNext(&name)) {
        std::u16string driver;
        // A printer whose driver cannot be read is left out of the list; the others are entered as
        // "name,driver".
        if (machine.GetCurrentDriver(&driver)) added.push_back(name + u"," + driver);
    }
    KV_LOG(8, u"..\\PrinterObserver:125 [CPrinterObserver::PrinterAdded] ", u"Found %d new printers...",
           static_cast<int>(added.size()));
    if (listener == nullptr) return;
    if (deleted.empty()) {
        listener->PrinterAdded(added);
    } else {
        KV_LOG(8, u"..\\PrinterObserver:131 [CPrinterObserver::PrinterAdded] ", u"Additionally found %d deleted printers...",
               static_cast<int>(deleted.size()));
        listener->PrinterAddedAndDeleted(added, deleted);
    }
}

// Compares in the same way as PrinterAdded but ignores drivers. With A, B and C in the snapshot
// and A, C and D on the machine, B is deleted and D is added, so the listener gets one combined
// call.
void CPrinterObserver::PrinterRemoved() {
    KV_LOG(8, u"..\\PrinterObserver:138 [CPrinterObserver::PrinterRemoved] ", u"Printer was removed.");
    CShortPrinterInfoList deleted;
    CAddedPrinterList added;
    EnterCriticalSection(&m_lock);
    CPrinterIter machine(nullptr);
    if (!machine.Initialize()) {
        LeaveCriticalSection(&m_lock);
        return;
    }
    for (const _tagShortPrinterInfo& entry : m_snapshot)
        if (!machine.FindAndRemoveFromIterScope(entry.name.c_str(), nullptr)) deleted.push_back(entry);
    std::u16string name;
    for (bool more = machine.GetFirst(&name); more; more = machine.GetNext(&name)) added.push_back(name);
    CPrinterObserverListener* listener = m_listener;
    LeaveCriticalSection(&m_lock);
    KV_LOG(8, u"..\\PrinterObserver:153 [CPrinterObserver::PrinterRemoved] ", u"Found %d deleted printers...",
           static_cast<int>(deleted.size()));
    if (listener == nullptr) return;
    // This call is made even when deleted is empty, so a listener must accept an empty list.
    if (added.empty()) {
        listener->PrinterDeleted(deleted);
    } else {
        KV_LOG(8, u"..\\PrinterObserver:159 [CPrinterObserver::PrinterRemoved] ", u"Additionally found %d added printers...",
               static_cast<int>(added.size()));
        listener->PrinterAddedAndDeleted(added, deleted);
    }
}
