#pragma once
// Watches the user's printer connections (subkeys of HKCU "Printers\Connections") and tells its
// listener that a connection was added or removed; the printer observer then finds out which.
// The thread and the key stay from the first start until destruction; StopObserve only pauses.
#include <set>
#include <string>

#include "foundation/KvThread.h"
#include "foundation/RegKey.h"
#include "printers/PrinterObserverListeners.h"

class CNetworkPrinterObserver : public CKvThread {
public:
    static constexpr const WCHAR* kConnectionsKeyPath = u"Printers\\Connections";

    CNetworkPrinterObserver();
    ~CNetworkPrinterObserver() override;  // StopObserve, then StopThread

    bool StartObserve(CPrinterAddRemoveListener* listener);
    // Switches reporting off and forgets the known connections; never waits for the thread.
    void StopObserve();

protected:
    bool OnEvent(DWORD index, HANDLE event) override;

private:
    std::set<std::u16string> ReadConnectionNames();  // with the lock held

    CKvRegKey m_key;
    CRITICAL_SECTION m_lock;  // guards the known set, the flag, the listener and the key
    std::set<std::u16string> m_known;  // case-sensitive
    bool m_observing = false;
    CPrinterAddRemoveListener* m_listener = nullptr;
};
