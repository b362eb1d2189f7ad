// The printer connection observer.
#include "printers/NetworkPrinterObserver.h"

#include "foundation/DebugLog.h"

namespace {
constexpr DWORD kConnectionFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
}

CNetworkPrinterObserver::CNetworkPrinterObserver() : m_key(HKEY_CURRENT_USER, kConnectionsKeyPath) {
    InitializeCriticalSection(&m_lock);
}

CNetworkPrinterObserver::~CNetworkPrinterObserver() {
    StopObserve();
    // The thread has to be gone before the lock is deleted, because OnEvent enters it on every
    // event.
    StopThread();
    DeleteCriticalSection(&m_lock);
}

std::set<std::u16string> CNetworkPrinterObserver::ReadConnectionNames() {
    std::set<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        CKvRegKey subkey(m_key, nullptr);
        if (!m_key.EnumKey(i, subkey, KEY_READ)) break;
        const std::u16string& path = subkey.GetPath();
        // A path ending in "Connections\Office" yields "Office"; a path without a backslash is
        // taken whole.
        const size_t cut = path.find_last_of(u'\\');
        names.insert(cut == std::u16string::npos ? path : path.substr(cut + 1));
    }
    return names;
}

bool CNetworkPrinterObserver::StartObserve(CPrinterAddRemoveListener* listener) {
    if (listener == nullptr) return false;
    // On a restart the thread is still running; while paused it only re-arms the watch, so it
    // cannot compare against the emptied set before the names are read again below.
    StopObserve();
    const bool running = IsRunning();
    if (!running) {
        if (!CreateEvents(1)) return false;
        if (!m_key.Open(TRUE, KEY_READ)) {
            KV_LOG(1, u"..\\NetworkPrinterObserver:39 [CNetworkPrinterObserver::StartObserve] ",
                   u"Cannot start NetworkPrinterObserver because we cannot open registry key <HKCU\\Printers\\Connections>");
            return false;
        }
    }
    EnterCriticalSection(&m_lock);
    m_known = ReadConnectionNames();
    if (!running && !m_key.NotifyChanges(TRUE, kConnectionFilter, GetEvent(0))) {
        LeaveCriticalSection(&m_lock);
        return false;
    }
    m_listener = listener;
    bool result = true;
    // Started with the lock held: an event that arrives at once waits in OnEvent until m_observing
    // is set, and is not mistaken for one during a pause.
    if (!running) result = StartThread();
    m_observing = result;
    LeaveCriticalSection(&m_lock);
    return result;
}

void CNetworkPrinterObserver::StopObserve() {
    EnterCriticalSection(&m_lock);
    m_known.clear();
    m_observing = false;
    LeaveCriticalSection(&m_lock);
}

bool CNetworkPrinterObserver::OnEvent(DWORD /*index*/, HANDLE event) {
    EnterCriticalSection(&m_lock);
    if (!m_observing) {
        // Re-armed even while paused: otherwise a change between StopObserve and the next
        // StartObserve would leave the key unwatched for good.
        const bool armed = m_key.NotifyChanges(TRUE, kConnectionFilter, event) != FALSE;
        LeaveCriticalSection(&m_lock);
        return armed;
    }
    const std::set<std::u16string> current = ReadConnectionNames();
    bool added = false;
    bool removed = false;
    // The insert stands left of || so that it runs for every name, even after added is true. With
    // A and B known and B and C present, C is inserted here and A erased below; m_known ends as B
    // and C, and both calls are made.
    for (const auto& name : current) added = m_known.insert(name).second || added;
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (current.count(*it) == 0) {
            it = m_known.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    // The pointer is copied under the lock and called after its release, so a StopObserve on
    // another thread does not have to wait for the listener to return.
    CPrinterAddRemoveListener* listener = m_listener;
    LeaveCriticalSection(&m_lock);
    if (added && listener != nullptr) listener->PrinterAdded();
    if (removed && listener != nullptr) listener->PrinterRemoved();
    EnterCriticalSection(&m_lock);
    const bool armed = m_key.NotifyChanges(TRUE, kConnectionFilter, event) != FALSE;
    LeaveCriticalSection(&m_lock);
    return armed;
}
