#pragma once
// Watches the user's printing preferences (per-user DEVMODEs) of the local printers: one binary value
// per printer under HKCU "Printers\DevModePerUser", named by the printer. Keeps a snapshot of the
// bytes per printer and reports, once per change event, each printer whose bytes changed. The
// connection variant (CNetworkPrinterPreferenceObserver) derives from it.
//
// Lock order: the printer list's lock, then this observer's lock; the lock is held neither while the
// listener is called nor while StopObserve waits for the thread.
#include <atomic>
#include <list>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/KvThread.h"
#include "foundation/RegKey.h"
#include "foundation/RegValue.h"
#include "printers/PrinterObserverListeners.h"

struct _tagDevModeEntry {
    std::u16string name;
    Kelvane::System::Types::CBuffer<BYTE> devMode;
    DWORD size = 0;
    DWORD capacity = 0;
};

class CPrinterPreferenceObserver : public CKvThread {
public:
    CPrinterPreferenceObserver();
    ~CPrinterPreferenceObserver() override;  // StopObserve

    bool StartObserve(CPreferenceListener* listener);
    void StopObserve();

protected:
    bool OnEvent(DWORD index, HANDLE event) override;
    virtual bool CreateInitialSnapshot();
    virtual std::u16string GetKeyPath() const { return u"Printers\\DevModePerUser"; }
    virtual HKEY GetRootKey() const { return HKEY_CURRENT_USER; }
    virtual DWORD GetNotifyFilter() const { return REG_NOTIFY_CHANGE_LAST_SET; }

    // With the lock held.
    bool AddEntryToList(const std::u16string& name, const BYTE* data, DWORD size);
    _tagDevModeEntry* FindEntry(const std::u16string& name);
    // Compares one printer with the snapshot and updates it; changed printers are collected in `changed`.
    void CheckForChangedDevmode(const std::u16string& name, const CKvRegValue& value, std::vector<std::u16string>& changed);
    // Re-arms and tells whether the thread goes on; then reports `changed` without the lock.
    bool FinishPass(HANDLE event, const std::vector<std::u16string>& changed);
    bool IsStopped() const { return m_stopped.load() != 0; }

    CRITICAL_SECTION m_lock;  // guards the key, the snapshot and the listener
    CKvRegKey m_key;
    std::list<_tagDevModeEntry> m_snapshot;
    CPreferenceListener* m_listener = nullptr;
    std::atomic<DWORD> m_stopped{1};  // 1 while not observing; read by the thread without the lock
};

// The printer connections' preferences: value "DevMode" of each subkey of HKCU "Printers\Connections";
// a subkey's name is the connection's name with each backslash written as a comma.
class CNetworkPrinterPreferenceObserver : public CPrinterPreferenceObserver {
public:
    ~CNetworkPrinterPreferenceObserver() override;

    // ",,server,printer" -> "\\server\printer".
    static std::u16string ToPrinterName(const std::u16string& subkeyName);

protected:
    bool OnEvent(DWORD index, HANDLE event) override;
    bool CreateInitialSnapshot() override;
    std::u16string GetKeyPath() const override { return u"Printers\\Connections"; }
};
