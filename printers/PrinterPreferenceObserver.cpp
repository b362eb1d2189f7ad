// The DEVMODE preference observers of local printers and of printer connections.
#include "printers/PrinterPreferenceObserver.h"

#include <cstring>

#include "foundation/DebugLog.h"

// The observer starts idle: m_key names no path yet and m_stopped is 1. StartObserve gives the key
// its path, because GetKeyPath is virtual and a derived class's override does not run from this
// constructor.
CPrinterPreferenceObserver::CPrinterPreferenceObserver() : m_key(HKEY_CURRENT_USER, nullptr) {
    InitializeCriticalSection(&m_lock);
}

// StopObserve comes first because the thread enters m_lock in OnEvent, and StopObserve itself
// takes the lock; the critical section may only be deleted once both are done with it.
CPrinterPreferenceObserver::~CPrinterPreferenceObserver() {
    StopObserve();
    DeleteCriticalSection(&m_lock);
}

// A start is also a restart: the running observation is ended first, which empties the snapshot.
// The rest runs under the lock, so an OnEvent of the new thread waits until the setup is complete.
// A null listener is refused before anything is stopped.
bool CPrinterPreferenceObserver::StartObserve(CPreferenceListener* listener) {
    if (listener == nullptr) return false;
    KV_LOG(8, u"..\\PrinterPreferenceObserver:19 [CPrinterPreferenceObserver::StartObserve] ",
           u"Starting printer preference observer ...");
    // Must stay before EnterCriticalSection. StopObserve waits for the thread, and that thread may
    // itself be waiting for this lock.
    StopObserve();
    EnterCriticalSection(&m_lock);
    auto fail = [this]() {
        LeaveCriticalSection(&m_lock);
        return false;
    };
    // The event is made once and used again by later starts.
    if (GetEventCount() == 0 && !CreateEvents(1)) return fail();
    const std::u16string path = GetKeyPath();
    if (!m_key.Open(TRUE, KEY_READ, GetRootKey(), path.c_str())) return fail();
    // Armed before the snapshot is read, so that a change made during the reading still signals
    // the event and is found by the next comparison.
    if (!m_key.NotifyChanges(TRUE, GetNotifyFilter(), GetEvent(0))) return fail();
    if (!CreateInitialSnapshot()) return fail();
    m_listener = listener;
    // Cleared before the thread starts, since a pass that sees the flag set ends at once. It is
    // set again when the thread cannot be started.
    m_stopped.store(0);
    if (!StartThread()) {
        m_stopped.store(1);
        return fail();
    }
    LeaveCriticalSection(&m_lock);
    return true;
}

void CPrinterPreferenceObserver::StopObserve() {
    KV_LOG(8, u"..\\PrinterPreferenceObserver:43 [CPrinterPreferenceObserver::StopObserve] ",
           u"Stopping Printing Preference Observer ...");
    m_stopped.store(1);
    // Without the lock: the thread may be waiting for it in OnEvent, and gives up its pass when it
    // sees the stopped flag.
    StopThread();
    EnterCriticalSection(&m_lock);
    m_key = CKvRegKey(GetRootKey(), nullptr);
    m_snapshot.clear();
    LeaveCriticalSection(&m_lock);
}

// Loads the baseline for later comparisons. A value that cannot be stored is only logged and does
// not stop the start; having no entry, its printer is reported as changed by the next pass.
bool CPrinterPreferenceObserver::CreateInitialSnapshot() {
    KV_LOG(8, u"..\\PrinterPreferenceObserver:56 [CPrinterPreferenceObserver::CreateInitialSnapshot] ",
           u"Creating initial devmode snapshot...");
    for (DWORD i = 0;; ++i) {
        CKvRegValue value(m_key.GetHandle(), nullptr);
        if (!value.EnumValue(i)) break;
        if (!AddEntryToList(value.GetName(), value.GetData(), value.GetDataSize()))
            KV_LOG(1, u"..\\PrinterPreferenceObserver:62 [CPrinterPreferenceObserver::CreateInitialSnapshot] ",
                   u"CreateInitialSnapshot: Adding DevModePerUser for printer %s failed; ignoring devmode.", value.GetName());
    }
    return true;
}

// Appends without looking for an entry of the same name: the callers either fill an emptied
// snapshot or have searched it with FindEntry first. On failure the snapshot is as it was before.
bool CPrinterPreferenceObserver::AddEntryToList(const std::u16string& name, const BYTE* data, DWORD size) {
    if (name.empty() || data == nullptr || size == 0) {
        KV_LOG(1, u"..\\PrinterPreferenceObserver:70 [CPrinterPreferenceObserver::AddEntryToList] ",
               u"AddEntryToList: DevModePerUser has size %u for printer %s; devmode is %s. ", size, name,
               data == nullptr ? u"NULL" : u"not NULL");
        return false;
    }
    _tagDevModeEntry& entry = m_snapshot.emplace_back();
    entry.name = name;
    if (!entry.devMode.Allocate(size)) {
        // Takes back the entry just appended, so that no name stays in the snapshot without its
        // bytes.
        m_snapshot.pop_back();
        return false;
    }
    std::memcpy(entry.devMode.Get(), data, size);
    entry.size = size;
    entry.capacity = size;
    return true;
}

// The names must match exactly, including case. The pointer stays valid while other entries are
// added, because a std::list does not move its elements.
_tagDevModeEntry* CPrinterPreferenceObserver::FindEntry(const std::u16string& name) {
    for (_tagDevModeEntry& entry : m_snapshot)
        if (entry.name == name) return &entry;
    return nullptr;
}

void CPrinterPreferenceObserver::CheckForChangedDevmode(const std::u16string& name, const CKvRegValue& value,
                                                        std::vector<std::u16string>& changed) {
    const BYTE* data = value.GetData();
    const DWORD size = value.GetDataSize();
    _tagDevModeEntry* entry = FindEntry(name);
    // A printer without an entry counts as changed even when its bytes cannot be stored; it is
    // then reported again on each pass until storing succeeds.
    if (entry == nullptr) {
        if (!AddEntryToList(name, data, size))
            KV_LOG(1, u"..\\PrinterPreferenceObserver:97 [CPrinterPreferenceObserver::CheckForChangedDevmode] ",
                   u"Can't update snapshotmap!");
        changed.push_back(name);
        return;
    }
    // Sizes are compared first, so memcmp reads no further than either buffer holds. An empty
    // value never counts as equal.
    if (size == entry->size && size > 0 && data != nullptr && entry->devMode.Get() != nullptr &&
        std::memcmp(data, entry->devMode.Get(), size) == 0)
        return;
    changed.push_back(name);
    // The old bytes stay in the snapshot here, so the printer is reported again on the next pass
    // if its value is still empty.
    if (size == 0 || data == nullptr) {
        KV_LOG(1, u"..\\PrinterPreferenceObserver:107 [CPrinterPreferenceObserver::CheckForChangedDevmode] ",
               u"Can't update snapshotmap!");
        return;
    }
    // The buffer only grows. With capacity 200, a DEVMODE of 150 bytes reuses it and sets size to
    // 150, while one of 220 bytes needs a new buffer. If that allocation fails, size and capacity
    // stay 0 and the next pass sees a difference again.
    if (size > entry->capacity) {
        entry->devMode.Free();
        entry->size = entry->capacity = 0;
        if (!entry->devMode.Allocate(size)) {
            KV_LOG(1, u"..\\PrinterPreferenceObserver:115 [CPrinterPreferenceObserver::CheckForChangedDevmode] ",
                   u"Can't update snapshotmap!");
            return;
        }
        entry->capacity = size;
    }
    std::memset(entry->devMode.Get(), 0, entry->capacity);
    entry->size = size;
    std::memcpy(entry->devMode.Get(), data, size);
}

// Expects the lock held and releases it. Arming, the stop check and the copy of the listener
// pointer happen under the lock; the listener is called afterwards, so it can take other locks
// without breaking the lock order.
bool CPrinterPreferenceObserver::FinishPass(HANDLE event, const std::vector<std::u16string>& changed) {
    const bool armed = m_key.NotifyChanges(TRUE, GetNotifyFilter(), event) != FALSE;
    const bool result = armed && !IsStopped();
    CPreferenceListener* listener = m_listener;
    LeaveCriticalSection(&m_lock);
    if (listener != nullptr)
        for (const auto& name : changed) listener->PrinterPreferenceChanged(name.c_str());
    return result;
}

bool CPrinterPreferenceObserver::OnEvent(DWORD /*index*/, HANDLE event) {
    KV_LOG(8, u"..\\PrinterPreferenceObserver:137 [CPrinterPreferenceObserver::OnEvent] ",
           u"Got change event for printer preferences...");
    EnterCriticalSection(&m_lock);
    std::vector<std::u16string> changed;
    // The stop flag is read before each value, so StopObserve does not wait for a whole pass.
    // Values that no longer exist are not visited: their entries remain and their printers are not
    // reported.
    for (DWORD i = 0; !IsStopped(); ++i) {
        CKvRegValue value(m_key.GetHandle(), nullptr);
        if (!value.EnumValue(i)) break;
        CheckForChangedDevmode(value.GetName(), value, changed);
    }
    return FinishPass(event, changed);  // releases the lock
}

CNetworkPrinterPreferenceObserver::~CNetworkPrinterPreferenceObserver() {
    // The thread runs this class's handlers: it is stopped before this part goes.
    StopObserve();
}

std::u16string CNetworkPrinterPreferenceObserver::ToPrinterName(const std::u16string& subkeyName) {
    std::u16string name = subkeyName;
    for (char16_t& c : name)
        if (c == u',') c = u'\\';
    return name;
}

namespace {
// "Printers\Connections\,,srv,laser" gives ",,srv,laser". The last backslash is the separator,
// since the subkey name itself has commas in their place. A path without a backslash is returned
// whole.
std::u16string LastPathPart(const std::u16string& path) {
    const size_t cut = path.find_last_of(u'\\');
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}
}  // namespace

// Stricter than the base class: a DevMode that loads but cannot be stored makes StartObserve fail,
// whereas a connection without a loadable DevMode is logged and passed over.
bool CNetworkPrinterPreferenceObserver::CreateInitialSnapshot() {
    KV_LOG(8, u"..\\PrinterPreferenceObserver:168 [CNetworkPrinterPreferenceObserver::CreateInitialSnapshot] ",
           u"Creating initial network printer devmode snapshot...");
    for (DWORD i = 0;; ++i) {
        CKvRegKey subkey(m_key, nullptr);
        if (!m_key.EnumKey(i, subkey, KEY_READ)) break;
        const std::u16string subkeyName = LastPathPart(subkey.GetPath());
        CKvRegValue devMode(subkey.GetHandle(), u"DevMode");
        if (devMode.Load()) {
            if (!AddEntryToList(ToPrinterName(subkeyName), devMode.GetData(), devMode.GetDataSize())) return false;
        } else {
            KV_LOG(2, u"..\\PrinterPreferenceObserver:178 [CNetworkPrinterPreferenceObserver::CreateInitialSnapshot] ",
                   u"Could not load devmode for connected printer '%s'", subkeyName);
        }
    }
    return true;
}

bool CNetworkPrinterPreferenceObserver::OnEvent(DWORD /*index*/, HANDLE event) {
    EnterCriticalSection(&m_lock);
    if (IsStopped()) {
        LeaveCriticalSection(&m_lock);
        return true;
    }
    std::vector<std::u16string> changed;
    for (DWORD i = 0;; ++i) {
        CKvRegKey subkey(m_key, nullptr);
        if (!m_key.EnumKey(i, subkey, KEY_READ)) break;
        // The name is converted just as in CreateInitialSnapshot; otherwise FindEntry would miss
        // the entry and report the connection as new.
        const std::u16string name = ToPrinterName(LastPathPart(subkey.GetPath()));
        CKvRegValue devMode(subkey.GetHandle(), u"DevMode");
        if (devMode.Load()) {
            CheckForChangedDevmode(name, devMode, changed);
        } else {
            KV_LOG(1, u"..\\PrinterPreferenceObserver:199 [CNetworkPrinterPreferenceObserver::OnEvent] ",
                   u"Could not load devmode for connected printer '%s'", name);
        }
    }
    return FinishPass(event, changed);
}
