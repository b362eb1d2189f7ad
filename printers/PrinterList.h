#pragma once
// The process-wide model of the local printers: one shared CPrinterInfo per printer, keyed by its
// stable printer ID, and what keeps the model current and known: the printer IDs, the saved list
// and its revision, the window that hears other instances' broadcasts and the windows of this
// process that want to hear of changes. The application creates exactly one list on its
// user-interface thread, calls Initialize once at start and deletes the list at shut-down; the
// protocol, the capability code and the configuration user interface query it.
//
// Locking: the list lock (GetLock) is re-entrant and guards every member below except the
// observers' own state. Callers outside the list take it around any walk of GetPrinters():
//
//     CPrinterListLock::CScoped hold(list.GetLock());
//     POSITION pos = list.GetPrinters().GetStartPosition();
//     while (pos != nullptr) { LONG id; CClassPtr<CPrinterInfo> rec; list.GetPrinters().GetNextAssoc(pos, id, rec); }
//
// Lock order: the application's configuration lock before the list lock; the list lock before the
// blocked-driver table's lock and before the properties cache's and the observers' locks. The list
// never waits for a worker thread while the calling thread holds the list lock: such waits are
// deferred until the outermost holder has released it.
//
// The application's configuration record and lock come through kv::config::GetApplicationConfiguration()
// (config/ConfigHost.h); without one the settings keep their defaults.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/AdvancedMemFile.h"
#include "foundation/ClassPtr.h"
#include "platform/framework/Archive.h"
#include "platform/types.h"
#include "printers/CacheEventListener.h"
#include "printers/ConfigChangeNotifier.h"
#include "printers/ConfigChangesSink.h"
#include "printers/DefaultPrinterListener.h"
#include "printers/PrinterChangeListener.h"
#include "printers/PrinterIdAllocator.h"
#include "printers/PrinterInfo.h"
#include "printers/PrinterListLock.h"
#include "printers/PrinterMap.h"
#include "printers/PrinterObserverListeners.h"
#include "printers/PropertyRequestOptions.h"

class CPrinterSettingIter;
class CCacheController;
class CPrinterObserver;
class CDefaultPrinter;
class CPrinterPreferenceObserver;
class CNetworkPrinterPreferenceObserver;
class CSpoolerObserver;
class CKvThread;

// How long the observation waits, in milliseconds: the documented values by default; tests set them
// short (SetObservationTiming) before the list is initialised.
struct CObservationTiming {
    DWORD quietPeriodMs = 6000;        // reports of the printer change workers settle this long
    DWORD spoolerPassMs = 500;         // one alertable sleep of the spooler service observer
    DWORD spoolerStopWaitMs = 10000;   // how long the list waits for the spooler observer to end
    DWORD cacheWorkerWaitMs = 60000;   // how long a clean-up waits for the property-cache workers
};

// The list's settings, copied from the configuration (the names are those the list logs).
struct CPrinterListSettings {
    BYTE CachingEnabled = 1;             // SendProperties and CachePrinterProperties both set
    BYTE AddRemoveDetectionEnabled = 1;  // WatchPrinters
    BYTE ChangeDetectionEnabled = 1;     // WatchPrinters
    BYTE IgnoreSystemPrinters = 0;       // SetIDList not 1: the model is the saved list only
    BYTE SavingDisabled = 0;             // SetIDList not 1: nothing is written
    DWORD MaxWorkerThreadCount = 10;     // MaxCacheWorkerThreads; 0 becomes 10
    LONG PrinterStartId = 1;             // newID: IDs below it are reserved
    LONG PreviewPrinterId = 0;           // PreviewPrinter: 0 = no preview printer
    std::u16string PreviewPrinter;       // the preview printer's name (string resource 57683)
    BYTE DefaultPrinterState = 1;        // DefPrintState == 1: whether new printers start enabled
    std::u16string ConfigServer;         // the print server listed; empty = this machine
    std::vector<std::u16string> BlockedDrivers;  // BlockProperties
    BYTE CachePrinterIds = 0;            // CachePrinterIDs not 0
};

class CPrinterList : public CCacheEventListener,
                     public CPrinterObserverListener,
                     public CPreferenceListener,
                     public CDefaultPrinterListener,
                     public CConfigChangesSink {
public:
    using CPrinterInfoList = std::list<CPrinterInfo>;
    using CPropertyFileMap = CIdMap<Kelvane::System::Types::CClassPtr<CAdvMemFile>>;

    static constexpr UINT kNotifyMessage = 0x465;  // posted to the registered windows on a change
    static constexpr DWORD kDefaultPrinterId = 0xFFFFFFFFu;

    // Creates the notifier window (on the calling thread, which must run a message loop to hear
    // other instances) and copies the settings from the configuration.
    CPrinterList();
    CPrinterList(const CPrinterList&) = delete;
    CPrinterList& operator=(const CPrinterList&) = delete;
    // Cleans up (waiting for the worker threads) and destroys the notifier window. Not virtual:
    // the owner deletes the list through this type.
    ~CPrinterList();

    // ---- the lock and the model ----
    CPrinterListLock& GetLock() { return m_lock; }
    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }
    // The map of records; read or change it only under the list lock.
    CPrinterMap& GetPrinters() { return m_printers; }
    const CPrinterMap& GetPrinters() const { return m_printers; }
    INT_PTR GetCount() const { return m_printers.GetCount(); }
    // A copy of the settings (under the list lock).
    CPrinterListSettings GetSettings();
    HWND GetNotifierWindow() const { return m_notifier.GetWindow(); }

    // ---- building ----
    // Cleans up, builds the model from the saved and the system printers, sets defaultPrinter (when
    // not null), starts the property cache and observation as cacheFlag and the settings allow, and
    // saves the list without broadcast. FALSE (model empty) when the list cannot be built.
    BOOL Initialize(LPCWSTR defaultPrinter, DWORD cacheFlag);
    // Stops the observers, cancels the property cache and empties the model; with waitForWorkers it
    // then waits for the worker threads (deferred while this thread holds the list lock).
    void Cleanup(BOOL waitForWorkers);
    virtual void CopyPrinterListConfigFromAppConfig();
    // A new saved-printer enumerator that the caller owns.
    virtual CPrinterSettingIter* CreateSettingIter();
    // Fills the model; the caller holds the list lock.
    BOOL BuildPrinterList();
    void EnableAllPrinters(BOOL enable);
    void CheckForChangedDriver(LPCWSTR printerName, const CPrinterInfo* info);

    // ---- queries ----
    // The record of id copied into *out; no default-printer substitution.
    BOOL GetPrinterInfo(LONG id, CPrinterInfo* out);
    // The first record whose name equals name exactly (case-sensitive).
    BOOL GetPrinterInfo(LPCWSTR name, CPrinterInfo* out);
    // id -1: the default printer. *out is 0 on failure; with reset, bit 0 of the word is cleared
    // after reading.
    BOOL GetPrinterStatusHigh(LONG id, DWORD* out, BOOL reset);
    // The spooler's status word of the printer (0xFFFFFFFF: the default printer). The spooler is asked
    // without the list lock; a level-2 size of 0 or of 1,000,000 bytes or more is refused.
    BOOL GetPrinterStatusLow(DWORD id, DWORD* out);
    // The printer's property block (0xFFFFFFFF: the default printer) from the cache or a fresh
    // request, whole or cut to what options select. FALSE for an unknown ID or a failed request.
    BOOL GetPrinterProps(DWORD id, CAdvMemFile* out, const PropertyRequestOptions* options);
    DWORD GetRevision();
    // 0 when there is no default printer or it is not in the model.
    LONG GetDefaultPrinterId();
    BOOL GetDefaultPrinterName(std::u16string& out);
    // Driver and vendor of a printer straight from the spooler; takes no lock. Sizes of 0 and of
    // 1,000,000 bytes or more are refused.
    static BOOL GetPrinterDriverDirectly(LPCWSTR printerName, std::u16string& driver, std::u16string& vendor);
    // Two connection names ("\\server\printer") compare the server without regard to case and the
    // printer exactly; other names compare exactly. FALSE for a null name.
    static BOOL IsSamePrinterName(LPCWSTR a, LPCWSTR b);
    void CacheNewDefaultPrinter(LPCWSTR name);
    void DefaultPrinterChanged(LPCWSTR oldName, LPCWSTR newName) override;
    // Whether a record has exactly this name (case-sensitive).
    BOOL PrinterExists(LPCWSTR name);

    // ---- single updates ----
    // Stores the configured default printer (empty: follow the configuration or the system) and
    // advances the revision. A null name does nothing.
    void SetDefaultPrinterW(LPCWSTR name);
    // Updates enabled flag, class and parameter of the record id when its name is name; the list is
    // saved later through Save.
    void SetPrinterInfo(LONG id, LPCWSTR name, BOOL enabled, LPCWSTR printerClass, LPCWSTR parameter);
    void SetPrinterStatusHigh(LONG id, LONG value);
    BOOL UpdateCache(BOOL keepPendingRequests);
    BOOL UpdatePropertyCacheState();

    // ---- persistence, revision and change notification ----
    // Writes the model (unless saving is disabled: then TRUE, nothing written or posted); with
    // broadcast, tells the other instances. The caller holds the list lock.
    BOOL SaveToRegistry(BOOL broadcast);
    // SaveToRegistry with broadcast, under the list lock.
    BOOL Save();
    // Replaces the model by count records read from ar; FALSE at a null record. Exceptions of the
    // archive pass to the caller with the lock released.
    BOOL RestoreFromArchiveStream(DWORD count, CArchive& ar);
    // Advances the revision (0xFFFFFFFF is followed by 2) and stores it unless saving is disabled.
    void UpdateRevision();
    // Adds or removes a window that gets message 0x465 on a change; a null window is ignored.
    void RegisterNotifyWindow(HWND window, BOOL add);
    // Posts 0x465 to every registered window; the caller holds the list lock.
    void NotifyWindows();
    // Posts 0x400 / 0x541231 to every other instance's notifier window.
    void BroadcastConfigChanged();

    // ---- re-initialisation ----
    // Another instance changed the saved configuration: reload the configuration and rebuild.
    void OnConfigChanged() override;
    // Rebuilds the list; with add/remove detection off, fills added and removed with copies of the
    // records that came and went (both emptied first; a renamed printer is in both).
    void ReReadPrinterConf(CPrinterInfoList& added, CPrinterInfoList& removed);
    BOOL StartCacheAndObservers(BOOL keepPendingRequests);
    BOOL RestartChangeObserver();
    // The default printer observer and the two preference observers, when change detection is on. One
    // that cannot start is logged and left out: the result stays TRUE.
    BOOL StartAllChangeObserversIfNeeded();

    // ---- change handling (observer threads) ----
    void PrinterChanged(LONG printerId, LPCWSTR name, LPCWSTR newName, DWORD rootCause) override;
    BOOL CanHandleChanges() override { return TRUE; }
    void PrinterAdded(const CAddedPrinterList& added) override;
    void PrinterDeleted(const CShortPrinterInfoList& deleted) override;
    void PrinterAddedAndDeleted(const CAddedPrinterList& added, const CShortPrinterInfoList& deleted) override;
    void PrinterPreferenceChanged(LPCWSTR printerName) override;
    // A finished property block from the properties cache; stored only while the record the block
    // was requested for still holds the ID under exactly that name.
    void UpdateCacheEntry(LONG printerId, LPCWSTR name, const CAdvMemFile& block) override;
    // The properties cache (its counts and worker limit, for the host and for tests).
    CCacheController& GetPropertyCache() { return *m_cache; }

    // The waits of the observation; takes effect for observers started afterwards (the quiet period
    // at once).
    void SetObservationTiming(const CObservationTiming& timing);

    // Deletes the saved settings of saved printers that left this machine (threshold: last use below
    // it; 0 = any). Uses no list member and takes no lock.
    static BOOL ClearCachedPrinterIDs(DWORD threshold = 0);

private:
    // Empties both maps and resets the printer IDs; under the list lock.
    void ResetPrinterList();
    LONG GenerateNewId(LPCWSTR name, BYTE* fromCache);
    bool IsDriverBlocked(const std::u16string& driver);
    void UpdateBlockedDrivers(const std::vector<std::u16string>& drivers);
    void WaitForWorkerThreadsOrDefer();
    // Runs right after the outermost holder released the list lock: joins retired observers and
    // does the worker wait asked for meanwhile.
    void RunDeferredWork();
    // Stops an observer thread that reports into the list. While this thread holds the list lock, a
    // running observer may be blocked on that lock inside a report: it is then retired (replaced by
    // a fresh object) and joined once the lock is released, never waited for here.
    template <class Observer>
    void StopReportingObserver(std::unique_ptr<Observer>& observer);
    // Adds a printer record for an added-entries line; false when no ID is left (the record is dropped).
    bool AddPrinterEntry(const std::u16string& entry, bool restoreSavedSettings, bool requestForDefault);
    void RemovePrinterEntry(const _tagShortPrinterInfo& entry, bool compareDriver, bool alwaysFreeId);
    void FinishAddRemove();
    bool IsDefaultPrinterName(const std::u16string& name);

    void StopObservers();
    // Waits (bounded, logged) for this list's printer change workers and the property-cache workers.
    // Never with the list lock held.
    void WaitForWorkerThreads();
    // A property request for one record of the map (the single form: supersedes a running worker)
    // or for several (keepPendingRequests false cancels what runs first). The records' shares are
    // remembered, so that a block arriving later is stored only for the record it was asked for.
    // Under the list lock.
    BOOL RequestProperties(const Kelvane::System::Types::CClassPtr<CPrinterInfo>& record);
    BOOL RequestProperties(const std::vector<Kelvane::System::Types::CClassPtr<CPrinterInfo>>& records,
                           BOOL keepPendingRequests);
    // Forgets the cached block of id (and the request made for it).
    void DropCachedProperties(LONG id);

protected:
    // The property request: a fresh property block for one printer (CPrinterProperty), computed
    // without the list lock, and cutting a block down to the parts that options select. Virtual so
    // that tests can stand in for the spooler work.
    virtual BOOL ComputePropertyBlock(const std::u16string& printerName, BYTE zippedPpd,
                                      const PropertyRequestOptions& requestOptions, CAdvMemFile& block);
    virtual BOOL ExtractPropertyParts(const CAdvMemFile& block, const PropertyRequestOptions& options,
                                      CAdvMemFile* out);

private:

    CPrinterListLock m_lock;            // the list lock
    CPrinterListSettings m_settings;    // guarded by m_lock
    CPrinterIdAllocator m_ids;          // guarded by m_lock
    CPrinterMap m_printers;             // guarded by m_lock
    CPropertyFileMap m_propertyFiles;   // guarded by m_lock
    std::u16string m_defaultPrinter;    // guarded by m_lock; empty = follow the system default
    DWORD m_revision = 2;               // guarded by m_lock
    bool m_revisionLoaded = false;      // guarded by m_lock; the stored revision was read once
    std::vector<HWND> m_notifyWindows;  // guarded by m_lock
    // The properties cache; its own lock comes after m_lock. Shared with its running workers, so it
    // outlives any of them that a bounded wait gave up on.
    std::shared_ptr<CCacheController> m_cache;
    // Per printer ID the record a property request was last made for (guarded by m_lock); the share
    // keeps the record's identity until the block arrives or the record leaves the map.
    CIdMap<Kelvane::System::Types::CClassPtr<CPrinterInfo>> m_cacheRequests;
    CConfigChangeNotifier m_notifier;
    std::mutex m_blockedDriversLock;    // taken inside the list lock, never the other way round
    std::map<std::u16string, DWORD> m_blockedDrivers;  // guarded by m_blockedDriversLock

    // The observers (guarded by m_lock; each guards its own state with its own lock, taken after m_lock).
    CObservationTiming m_timing;                                  // guarded by m_lock
    std::unique_ptr<CPrinterObserver> m_printerObserver;
    std::unique_ptr<CDefaultPrinter> m_defaultPrinterObserver;
    std::unique_ptr<CPrinterPreferenceObserver> m_preferenceObserver;
    std::unique_ptr<CNetworkPrinterPreferenceObserver> m_networkPreferenceObserver;
    std::unique_ptr<CSpoolerObserver> m_spoolerObserver;          // created on first need
    std::vector<std::unique_ptr<CKvThread>> m_retiredObservers;  // joined after the lock is released
    bool m_workerWaitPending = false;                             // guarded by m_lock
    bool m_closing = false;  // guarded by m_lock; set when destruction begins: reports are ignored
};
