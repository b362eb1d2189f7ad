// The printer list: construction, settings, building the model, cleanup, and its property requests.
#include "printers/PrinterList.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "printers/CacheController.h"
#include "printers/CacheWorker.h"
#include "printers/DefaultPrinter.h"
#include "printers/PrinterIter.h"
#include "printers/PrinterObserver.h"
#include "printers/PrinterProperty.h"
#include "printers/PrinterPreferenceObserver.h"
#include "printers/PrinterSettingIter.h"
#include "printers/SpoolerObserver.h"

namespace {

constexpr UINT kPreviewPrinterNameResource = 57683;
constexpr const WCHAR* kPreviewPrinterClass = u"$KVOG$";

bool IsValidPrinterId(LONG id) { return id >= 1 && id <= CPrinterIdAllocator::kMaxId; }

}  // namespace

CPrinterList::CPrinterList()
    : m_cache(CCacheController::Create()),
      m_notifier(this),
      m_printerObserver(std::make_unique<CPrinterObserver>(m_timing.quietPeriodMs)),
      m_defaultPrinterObserver(std::make_unique<CDefaultPrinter>()),
      m_preferenceObserver(std::make_unique<CPrinterPreferenceObserver>()),
      m_networkPreferenceObserver(std::make_unique<CNetworkPrinterPreferenceObserver>()) {
    m_lock.SetDeferredAction([this] { RunDeferredWork(); });
    CopyPrinterListConfigFromAppConfig();
}

CPrinterList::~CPrinterList() {
    {
        // Reports still in flight find the list closing and change nothing; no observer restarts.
        CPrinterListLock::CScoped hold(m_lock);
        m_closing = true;
    }
    // The spooler observer re-initialises this list from its own thread: it goes first.
    if (m_spoolerObserver) m_spoolerObserver->Stop();
    m_spoolerObserver.reset();
    Cleanup(TRUE);
    // After this no cache worker reaches the list, however long it still runs.
    m_cache->Shutdown();
    // Every observer thread is joined while the list is still whole: they report into it.
    m_defaultPrinterObserver.reset();
    m_preferenceObserver.reset();
    m_networkPreferenceObserver.reset();
    m_printerObserver.reset();
    m_retiredObservers.clear();
}

void CPrinterList::SetObservationTiming(const CObservationTiming& timing) {
    CPrinterListLock::CScoped hold(m_lock);
    m_timing = timing;
    if (m_printerObserver) m_printerObserver->SetQuietPeriod(timing.quietPeriodMs);
}

CPrinterListSettings CPrinterList::GetSettings() {
    CPrinterListLock::CScoped hold(m_lock);
    return m_settings;
}

void CPrinterList::CopyPrinterListConfigFromAppConfig() {
    CFullConfiguration* configuration = kv::config::GetAppConfiguration();
    if (configuration == nullptr) return;
    // Read the record before taking the list lock: the record has its own lock, and the cluster
    // lookup behind the configuration server must not run under the list lock.
    const FullConfigurationValues values = configuration->GetFullValues();
    std::u16string configServer;
    configuration->GetConfigServer(configServer);
    const std::u16string previewName = kv::config::LoadResourceText(kPreviewPrinterNameResource);

    DWORD maxWorkers = 0;
    {
        CPrinterListLock::CScoped hold(m_lock);
        CPrinterListSettings& s = m_settings;
        s.CachingEnabled = (values.SendProperties != 0 && values.CachePrinterProperties != 0) ? 1 : 0;
        s.AddRemoveDetectionEnabled = values.WatchPrinters != 0 ? 1 : 0;
        s.ChangeDetectionEnabled = values.WatchPrinters != 0 ? 1 : 0;
        s.IgnoreSystemPrinters = values.SetIDList != 1 ? 1 : 0;
        s.SavingDisabled = values.SetIDList != 1 ? 1 : 0;
        s.MaxWorkerThreadCount = values.MaxCacheWorkerThreads;
        s.PrinterStartId = static_cast<LONG>(values.newID);
        s.PreviewPrinterId = static_cast<LONG>(values.PreviewPrinter);
        s.DefaultPrinterState = values.DefPrintState == 1 ? 1 : 0;
        s.BlockedDrivers = values.BlockProperties;
        s.CachePrinterIds = values.CachePrinterIDs != 0 ? 1 : 0;
        UpdateBlockedDrivers(s.BlockedDrivers);
        s.ConfigServer = configServer;
        if (s.PreviewPrinterId > 0) s.PreviewPrinter = previewName;
        if (s.MaxWorkerThreadCount == 0) s.MaxWorkerThreadCount = 10;
        if (s.IgnoreSystemPrinters) {
            s.AddRemoveDetectionEnabled = 0;
            s.ChangeDetectionEnabled = 0;
        }
        if (s.PrinterStartId < 0 || s.PrinterStartId == 0x7fffffff) {
            KV_LOG(1, u"..\\PrinterList:73 [CPrinterList::CopyPrinterListConfigFromAppConfig] ",
                   u"NewID (0x%x) was higher than 0x7ffffffe. set to 0 (default) instead. ",
                   static_cast<DWORD>(s.PrinterStartId));
            s.PrinterStartId = 0;
        }
        if (s.PreviewPrinterId < 0 || s.PreviewPrinterId == 0x7fffffff) {
            KV_LOG(1, u"..\\PrinterList:79 [CPrinterList::CopyPrinterListConfigFromAppConfig] ",
                   u"PreviewPrinter (0x%x) was higher than 0x7ffffffe. set to 0 (disabled) instead. ",
                   static_cast<DWORD>(s.PreviewPrinterId));
            s.PreviewPrinterId = 0;
            s.PreviewPrinter.clear();
        }
        KV_LOG(4, u"..\\PrinterList:85 [CPrinterList::CopyPrinterListConfigFromAppConfig] ",
               u"PrinterList parameters: \r\n \t\t\t\t\t CachingEnabled=%i \r\n \t\t\t\t\t AddRemoveDetectionEnabled=%i "
               u"\r\n \t\t\t\t\t ChangeDetectionEnabled=%i \r\n \t\t\t\t\t IgnoreSystemPrinters=%i \r\n \t\t\t\t\t "
               u"MaxWorkerThreadCount=%d \r\n \t\t\t\t\t PrinterStartId=%i \r\n \t\t\t\t\t PreviewPrinterId=%i \r\n "
               u"\t\t\t\t\t PreviewPrinter=%s \r\n \t\t\t\t\t DefaultPrinterState=%d \r\n \t\t\t\t\t ConfigServer=%s "
               u"\r\n \t\t\t\t\t Number of blocked driver properties=%d\r\n \t\t\t\t\t Caching of Printer IDs=%d",
               static_cast<int>(s.CachingEnabled), static_cast<int>(s.AddRemoveDetectionEnabled),
               static_cast<int>(s.ChangeDetectionEnabled), static_cast<int>(s.IgnoreSystemPrinters),
               s.MaxWorkerThreadCount, s.PrinterStartId, s.PreviewPrinterId, s.PreviewPrinter,
               static_cast<int>(s.DefaultPrinterState), s.ConfigServer, static_cast<int>(s.BlockedDrivers.size()),
               static_cast<int>(s.CachePrinterIds));
        maxWorkers = s.MaxWorkerThreadCount;
    }
    // The cache's own lock is taken after the list lock was released.
    m_cache->SetMaxWorkers(maxWorkers == 0 ? 10 : maxWorkers);
}

CPrinterSettingIter* CPrinterList::CreateSettingIter() { return new (std::nothrow) CPrinterSettingIter(); }

void CPrinterList::UpdateBlockedDrivers(const std::vector<std::u16string>& drivers) {
    std::lock_guard<std::mutex> hold(m_blockedDriversLock);
    m_blockedDrivers.clear();
    for (const auto& driver : drivers) m_blockedDrivers[driver] = 1;
}

bool CPrinterList::IsDriverBlocked(const std::u16string& driver) {
    std::lock_guard<std::mutex> hold(m_blockedDriversLock);
    auto it = m_blockedDrivers.find(driver);
    return it != m_blockedDrivers.end() && it->second > 0;
}

LONG CPrinterList::GenerateNewId(LPCWSTR name, BYTE* fromCache) {
    std::unique_ptr<CPrinterSettingIter> saved;
    if (m_settings.CachePrinterIds) saved.reset(CreateSettingIter());
    return m_ids.GenerateNewId(name, saved.get(), fromCache);
}

void CPrinterList::ResetPrinterList() {
    CPrinterListLock::CScoped hold(m_lock);
    KV_LOG(4, u"..\\PrinterList:124 [CPrinterList::ResetPrinterList] ", u"Reset printer list");
    m_ids.Reset(m_settings.PrinterStartId, m_settings.PreviewPrinterId);
    m_printers.RemoveAll();
    m_propertyFiles.RemoveAll();
    m_cacheRequests.RemoveAll();
}

BOOL CPrinterList::Initialize(LPCWSTR defaultPrinter, DWORD cacheFlag) {
    KV_LOG(4, u"..\\PrinterList:132 [CPrinterList::Initialize] ", u"Initializing printer list...");
    Cleanup(FALSE);
    {
        CPrinterListLock::CScoped hold(m_lock);
        bool ok = BuildPrinterList() != FALSE;
        if (ok) {
            KV_LOG(4, u"..\\PrinterList:138 [CPrinterList::Initialize] ", u"Printer list built.");
            UpdateRevision();
            if (defaultPrinter != nullptr) SetDefaultPrinterW(defaultPrinter);
            ok = StartCacheAndObservers(cacheFlag != 0 ? TRUE : FALSE) != FALSE && SaveToRegistry(FALSE) != FALSE;
        }
        if (ok) {
            KV_LOG(4, u"..\\PrinterList:144 [CPrinterList::Initialize] ", u"Printer list initialization finished.");
            return TRUE;
        }
    }
    Cleanup(TRUE);
    return FALSE;
}

void CPrinterList::Cleanup(BOOL waitForWorkers) {
    // Observer threads report into the list under its lock: none is waited for while this thread
    // holds it (StopObservers retires such observers and joins them after the release).
    StopObservers();
    m_cache->Cancel();
    ResetPrinterList();
    if (waitForWorkers) WaitForWorkerThreadsOrDefer();
}

void CPrinterList::WaitForWorkerThreadsOrDefer() {
    // The worker threads end by reporting into the list under its lock: waiting for them while this
    // thread holds it (a rebuild inside ReReadPrinterConf, or any caller holding the lock) would never
    // end. The wait then runs right after the outermost holder released the lock.
    if (m_lock.IsHeldByCurrentThread()) {
        m_workerWaitPending = true;
        m_lock.DeferUntilReleased();
        KV_LOG(4, u"..\\PrinterList:163 [CPrinterList::Cleanup] ",
               u"Waiting for worker threads deferred until the printer list lock is released.");
        return;
    }
    WaitForWorkerThreads();
}

BOOL CPrinterList::BuildPrinterList() {
    CPrinterListLock::CScoped hold(m_lock);
    KV_LOG(4, u"..\\PrinterList:183 [CPrinterList::BuildPrinterList] ", u"Building printer list...");
    std::unique_ptr<CPrinterSettingIter> saved(CreateSettingIter());
    if (!saved || !saved->Initialize()) {
        KV_LOG(1, u"..\\PrinterList:186 [CPrinterList::BuildPrinterList] ",
               u"Initializing registry printer enumerator failed.");
        return FALSE;
    }
    const bool withSystemPrinters = m_settings.IgnoreSystemPrinters == 0;
    CPrinterIter system(m_settings.ConfigServer.c_str());
    if (withSystemPrinters && !system.Initialize()) {
        KV_LOG(1, u"..\\PrinterList:193 [CPrinterList::BuildPrinterList] ",
               u"Initializing system printer enumerator failed.");
        return FALSE;
    }
    // With saving disabled the stored revision never advances: taking it again at every rebuild
    // would move the revision back, and the remote side would miss the change. Then it is read
    // only at the first build and advances in memory from there.
    if (!m_settings.SavingDisabled || !m_revisionLoaded) m_revision = saved->GetPersistentRevision();
    m_revisionLoaded = true;
    ResetPrinterList();

    // Saved printers. Every valid saved ID is entered first; records that need a new ID (an invalid
    // saved one, or one already taken by an earlier record) get it only afterwards, so that a new ID
    // never takes the saved ID of a record further down the list.
    struct CNeedsId {
        Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
        LONG takenId;  // the saved ID another record holds; 0 for an invalid one
    };
    std::vector<CNeedsId> needsId;
    // With printer IDs cached, every saved ID stays free for its own printer: read once here, not at
    // every new ID.
    std::set<LONG> savedIds;
    const auto newId = [&] { return m_ids.GenerateNewId(savedIds); };
    CPrinterInfo savedRecord;
    for (bool more = saved->GetFirst(&savedRecord); more; more = saved->GetNext(&savedRecord)) {
        if (m_settings.CachePrinterIds && IsValidPrinterId(savedRecord.m_printerId)) savedIds.insert(savedRecord.m_printerId);
        Kelvane::System::Types::CClassPtr<CPrinterInfo> record(new (std::nothrow) CPrinterInfo(savedRecord));
        if (record.Get() == nullptr) return FALSE;
        if (withSystemPrinters) {
            std::u16string currentDriver;
            if (!system.FindAndRemoveFromIterScope(record->m_name.c_str(), &currentDriver)) continue;
            if (currentDriver != record->m_driver) {
                KV_LOG(4, u"..\\PrinterList:211 [CPrinterList::BuildPrinterList] ",
                       u"Detected Driver change for printer '%s': new driver '%s'; old driver '%s'", record->m_name,
                       currentDriver, record->m_driver);
                record->m_driver = currentDriver;
            }
        }
        record->m_propertiesBlocked = IsDriverBlocked(record->m_driver) ? 1 : 0;
        if (!IsValidPrinterId(record->m_printerId)) {
            needsId.push_back({record, 0});
        } else if (m_printers.Contains(record->m_printerId)) {
            needsId.push_back({record, record->m_printerId});
        } else {
            m_printers.SetAt(record->m_printerId, record);
            m_ids.Mark(record->m_printerId);
        }
    }
    for (CNeedsId& entry : needsId) {
        CPrinterInfo& record = *entry.record;
        record.m_printerId = newId();
        if (record.m_printerId == CPrinterIdAllocator::kNoIdLeft) return FALSE;
        if (entry.takenId != 0)
            KV_LOG(1, u"..\\PrinterList:222 [CPrinterList::BuildPrinterList] ",
                   u"found already used ID %d. new printer id: %d for printer <%s>", entry.takenId, record.m_printerId,
                   record.m_name);
        m_printers.SetAt(record.m_printerId, entry.record);
    }

    if (withSystemPrinters) {
        std::u16string name;
        for (bool more = system.GetFirst(&name); more; more = system.GetNext(&name)) {
            Kelvane::System::Types::CClassPtr<CPrinterInfo> record(new (std::nothrow) CPrinterInfo());
            if (record.Get() == nullptr) return FALSE;
            record->m_printerId = newId();
            if (record->m_printerId == CPrinterIdAllocator::kNoIdLeft) return FALSE;
            record->m_name = name;
            record->m_class.clear();
            record->m_enabled = m_settings.DefaultPrinterState;
            system.GetCurrentDriver(&record->m_driver);
            record->m_propertiesBlocked = IsDriverBlocked(record->m_driver) ? 1 : 0;
            m_printers.SetAt(record->m_printerId, record);
        }
    }

    for (auto& entry : m_printers) {
        if (!entry.second->UpdatePrinterDriverInfo())
            KV_LOG(1, u"..\\PrinterList:247 [CPrinterList::BuildPrinterList] ", u"could not retrieve vendor");
    }

    if (m_settings.PreviewPrinterId > 0) {
        Kelvane::System::Types::CClassPtr<CPrinterInfo> preview(new (std::nothrow) CPrinterInfo());
        if (preview.Get() == nullptr) return FALSE;
        preview->m_printerId = m_settings.PreviewPrinterId;
        preview->m_name = m_settings.PreviewPrinter;
        preview->m_class = kPreviewPrinterClass;
        preview->m_enabled = m_settings.DefaultPrinterState;
        preview->m_virtual = 1;
        preview->m_propertiesBlocked = 1;
        if (m_printers.Contains(preview->m_printerId)) {
            const LONG moved = newId();
            if (moved == CPrinterIdAllocator::kNoIdLeft) return FALSE;
            KV_LOG(1, u"..\\PrinterList:262 [CPrinterList::BuildPrinterList] ",
                   u"PreviewPrinter set to ID %d but ID is already used by other printer. new preview id: %d",
                   m_settings.PreviewPrinterId, moved);
            preview->m_printerId = moved;
            m_settings.PreviewPrinterId = moved;
        }
        m_printers.SetAt(preview->m_printerId, preview);
    }
    return TRUE;
}

void CPrinterList::EnableAllPrinters(BOOL enable) {
    KV_LOG(4, u"..\\PrinterList:274 [CPrinterList::EnableAllPrinters] ", u"EnableAllPrinters (Enable=%i).", enable);
    CPrinterListLock::CScoped hold(m_lock);
    for (auto& entry : m_printers) entry.second->m_enabled = enable ? 1 : 0;
    if (enable) {
        KV_LOG(4, u"..\\PrinterList:278 [CPrinterList::EnableAllPrinters] ", u"Refreshing property cache...");
        UpdateCache(FALSE);
    } else {
        KV_LOG(4, u"..\\PrinterList:281 [CPrinterList::EnableAllPrinters] ", u"Clearing property cache...");
        m_cache->Cancel();
        m_propertyFiles.RemoveAll();
        m_cacheRequests.RemoveAll();
        for (auto& entry : m_printers) entry.second->m_propertiesCached = 0;
    }
    UpdateRevision();
    SaveToRegistry(TRUE);
}

void CPrinterList::CheckForChangedDriver(LPCWSTR printerName, const CPrinterInfo* info) {
    if (printerName == nullptr || info == nullptr) return;
    std::u16string driver;
    std::u16string vendor;
    if (!GetPrinterDriverDirectly(printerName, driver, vendor)) return;
    if (driver == info->m_driver) return;
    KV_LOG(4, u"..\\PrinterList:296 [CPrinterList::CheckForChangedDriver] ",
           u"Detected changed driver for printer '%s': new driver '%s'; old driver '%s'; new vendor '%s'",
           printerName, driver, info->m_driver, vendor);
    CPrinterListLock::CScoped hold(m_lock);
    auto* stored = m_printers.Find(info->m_printerId);
    if (stored == nullptr) {
        KV_LOG(1, u"..\\PrinterList:302 [CPrinterList::CheckForChangedDriver] ",
               u"Printer not found in list. Driver not updated");
        return;
    }
    CPrinterInfo& record = **stored;
    record.m_driver = driver;
    record.m_propertiesCached = 0;
    record.m_vendorName = vendor;
    record.m_propertiesBlocked = IsDriverBlocked(record.m_driver) ? 1 : 0;
    if (!m_settings.SavingDisabled) {
        std::unique_ptr<CPrinterSettingIter> saved(CreateSettingIter());
        if (saved) {
            saved->SetCachePrinterIds(m_settings.CachePrinterIds != 0);
            saved->SavePrinter(&record);
        }
    }
    UpdateRevision();
    NotifyWindows();
}

// ---- property requests ----

void CPrinterList::WaitForWorkerThreads() {
    DWORD waitMs = 0;
    {
        CPrinterListLock::CScoped hold(m_lock);
        waitMs = m_timing.cacheWorkerWaitMs;
    }
    KV_LOG(8, u"..\\PrinterList:340 [CPrinterList::Cleanup] ", u"Waiting for the worker threads to end (lock held: %i).",
           m_lock.IsHeldByCurrentThread() ? 1 : 0);
    // This list's printer change workers only: another list's workers never end for this one.
    if (m_printerObserver) m_printerObserver->WaitForWorkers();
    // A worker that outlasts the wait cannot harm the list: the cache was canceled first, so its block
    // is thrown away, and it holds the controller alive until it has reported.
    CCacheWorker::WaitForPendigWorkers(waitMs);
}

BOOL CPrinterList::RequestProperties(const Kelvane::System::Types::CClassPtr<CPrinterInfo>& record) {
    CPrinterListLock::CScoped hold(m_lock);
    if (record.Get() == nullptr) return FALSE;
    if (!m_cache->RequestProperties(record.Get(), this)) return FALSE;
    m_cacheRequests.SetAt(record->m_printerId, record);
    return TRUE;
}

BOOL CPrinterList::RequestProperties(const std::vector<Kelvane::System::Types::CClassPtr<CPrinterInfo>>& records,
                                     BOOL keepPendingRequests) {
    CPrinterListLock::CScoped hold(m_lock);
    std::vector<const CPrinterInfo*> pointers;
    pointers.reserve(records.size());
    for (const auto& record : records) {
        pointers.push_back(record.Get());
        // Remembered first: a worker that ends at once reports only after the list lock is released.
        if (record.Get() != nullptr) m_cacheRequests.SetAt(record->m_printerId, record);
    }
    return m_cache->RequestProperties(pointers, this, keepPendingRequests != 0) ? TRUE : FALSE;
}

void CPrinterList::DropCachedProperties(LONG id) {
    CPrinterListLock::CScoped hold(m_lock);
    m_propertyFiles.RemoveKey(id);
    if (auto* stored = m_printers.Find(id); stored != nullptr && stored->Get() != nullptr) (*stored)->m_propertiesCached = 0;
}

BOOL CPrinterList::ComputePropertyBlock(const std::u16string& printerName, BYTE zippedPpd,
                                        const PropertyRequestOptions& requestOptions, CAdvMemFile& block) {
    CPrinterProperty property;
    if (!property.Request(printerName.c_str(), zippedPpd, &requestOptions)) return FALSE;
    block = property.GetFile();
    return TRUE;
}

BOOL CPrinterList::ExtractPropertyParts(const CAdvMemFile& block, const PropertyRequestOptions& options,
                                        CAdvMemFile* out) {
    return CPrinterProperty::ExtractPropertyParts(block, out, options) ? TRUE : FALSE;
}
