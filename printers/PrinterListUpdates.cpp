// The printer list's single updates, the property-cache upkeep it asks for, the rebuild after a
// configuration change or a re-read request, and the start of observation.
#include <map>
#include <vector>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "foundation/DebugLog.h"
#include "platform/text.h"
#include "printers/CacheController.h"
#include "printers/PrinterList.h"

// Applies single changes to the shared printer list, keeps the property cache in step with them
// and rebuilds the list when the configuration changes. The methods take the list lock around
// their work on the records, and changes to the default printer or to a record's settings also
// move the revision. Turning caching on leads through UpdateCache, which picks the records worth
// caching and asks for their properties in one request. Methods here call each other with the lock
// already held, so it must allow nested entry by the same thread.
void CPrinterList::SetDefaultPrinterW(LPCWSTR name) {
    if (name == nullptr) return;
    KV_LOG(4, u"..\\PrinterList:2410 [CPrinterList::SetDefaultPrinterW] ", u"SetDefaultPrinter (DefaultPrinter='%s')...",
           name);
    CPrinterListLock::CScoped hold(m_lock);
    m_defaultPrinter = name;
    CacheNewDefaultPrinter(name);
    UpdateRevision();
}

// The id and the name must both match the stored record, so a call with an id that now belongs to
// another printer changes nothing. A null class or parameter means "leave as it is", and the
// revision moves only when some value really differed.
void CPrinterList::SetPrinterInfo(LONG id, LPCWSTR name, BOOL enabled, LPCWSTR printerClass, LPCWSTR parameter) {
    if (name == nullptr) return;
    KV_LOG(4, u"..\\PrinterList:2420 [CPrinterList::SetPrinterInfo] ",
           u"SetPrinterInfo Id=%i Printer=%s Enabled=%i Class=%X Param=%X", id, name, enabled,
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(printerClass)),
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter)));
    CPrinterListLock::CScoped hold(m_lock);
    auto* stored = m_printers.Find(id);
    if (stored == nullptr || stored->Get() == nullptr || (*stored)->m_name != name) return;
    CPrinterInfo& record = **stored;
    // Any nonzero BOOL becomes 1 before the comparison: enabled = 5 against a stored 1 is no
    // change.
    const DWORD newEnabled = enabled ? 1 : 0;
    const bool enabledChanged = record.m_enabled != newEnabled;
    bool changed = enabledChanged;
    record.m_enabled = newEnabled;
    if (printerClass != nullptr && record.m_class != printerClass) {
        record.m_class = printerClass;
        changed = true;
    }
    if (parameter != nullptr && record.m_parameter != parameter) {
        record.m_parameter = parameter;
        changed = true;
    }
    if (enabledChanged) {
        // Enabling a printer while caching is off takes the same path as disabling it: the stored
        // block goes and the cached mark is cleared with it, so the two agree.
        if (!newEnabled || !m_settings.CachingEnabled) {
            // The configured default printer keeps its block: it is asked for even when disabled.
            if (record.m_name != m_defaultPrinter) {
                m_propertyFiles.RemoveKey(id);
                record.m_propertiesCached = 0;
            }
        } else if (!RequestProperties(*stored)) {
            // A failed request is only logged; the new enabled state stays and the revision still
            // moves.
            KV_LOG(1, u"..\\PrinterList:2448 [CPrinterList::SetPrinterInfo] ", u"Requesting printer properties failed!");
        }
    }
    if (changed) UpdateRevision();
}

// An id of -1 stands for the default printer and is resolved under the lock, so the default cannot
// be switched between lookup and write. If the default has id 7, a call with (-1, 5) stores 5 in
// record 7. A positive id that is not in the list is ignored silently.
void CPrinterList::SetPrinterStatusHigh(LONG id, LONG value) {
    KV_LOG(4, u"..\\PrinterList:2455 [CPrinterList::SetPrinterStatusHigh] ", u"SetPrinterStatusHigh for printer Id=%i Hi=%d.",
           id, value);
    CPrinterListLock::CScoped hold(m_lock);
    if (id == -1) id = GetDefaultPrinterId();
    if (id <= 0) {
        KV_LOG(1, u"..\\PrinterList:2460 [CPrinterList::SetPrinterStatusHigh] ", u"Invalid printer id specified.");
        return;
    }
    if (auto* stored = m_printers.Find(id); stored != nullptr && stored->Get() != nullptr)
        (*stored)->m_statusHigh = static_cast<DWORD>(value);
}

// Having nothing to do counts as success: caching off, an empty list or no wanted printer all
// return TRUE. FALSE means that the request itself failed.
BOOL CPrinterList::UpdateCache(BOOL keepPendingRequests) {
    KV_LOG(4, u"..\\PrinterList:2468 [CPrinterList::UpdateCache] ", u"Updating cache...");
    CPrinterListLock::CScoped hold(m_lock);
    if (!m_settings.CachingEnabled) {
        KV_LOG(4, u"..\\PrinterList:2471 [CPrinterList::UpdateCache] ", u"Caching is disabled.");
        return TRUE;
    }
    if (m_printers.IsEmpty()) {
        KV_LOG(4, u"..\\PrinterList:2475 [CPrinterList::UpdateCache] ",
               u"No printers in list -> no cache update is required.");
        return TRUE;
    }
    std::u16string defaultPrinter;
    GetDefaultPrinterName(defaultPrinter);
    CFullConfiguration* configuration = kv::config::GetAppConfiguration();
    const bool defaultState =
        configuration != nullptr && configuration->Get(&ConfigurationValues::DefaultState) != 0;
    std::vector<Kelvane::System::Types::CClassPtr<CPrinterInfo>> wanted;
    for (auto& entry : m_printers) {
        const CPrinterInfo* record = entry.second.Get();
        if (record == nullptr || record->m_virtual) continue;
        // With A enabled, B disabled but the default, and C disabled, DefaultState on yields A and
        // B, and DefaultState off yields only A.
        if (record->m_enabled || (defaultState && record->m_name == defaultPrinter)) wanted.push_back(entry.second);
    }
    if (wanted.empty()) {
        KV_LOG(4, u"..\\PrinterList:2491 [CPrinterList::UpdateCache] ",
               u"No checked printers in list -> no cache update is required.");
        return TRUE;
    }
    if (!RequestProperties(wanted, keepPendingRequests)) {
        KV_LOG(1, u"..\\PrinterList:2496 [CPrinterList::UpdateCache] ", u"Requesting property cache update failed!");
        return FALSE;
    }
    return TRUE;
}

// Both configuration values must be on for caching; a missing configuration counts as off.
BOOL CPrinterList::UpdatePropertyCacheState() {
    CFullConfiguration* configuration = kv::config::GetAppConfiguration();
    const bool wanted = configuration != nullptr && configuration->Get(&ConfigurationValues::SendProperties) != 0 &&
                        configuration->GetFull(&FullConfigurationOnlyValues::CachePrinterProperties) != 0;
    CPrinterListLock::CScoped hold(m_lock);
    BOOL result = TRUE;
    const bool wasOn = m_settings.CachingEnabled != 0;
    m_settings.CachingEnabled = wanted ? 1 : 0;
    // The new flag has to be stored before this call, because UpdateCache returns early while
    // caching is off. Only the step from off to on fills the cache; a repeated "on" requests
    // nothing.
    if (wanted && !wasOn) result = UpdateCache(FALSE);
    if (!wanted) m_cache->Cancel();
    return result;
}

void CPrinterList::OnConfigChanged() {
    KV_LOG(4, u"..\\PrinterList:2516 [CPrinterList::OnConfigChanged] ",
           u"Received configuration changed event -> reinitializing client config");
    {
        // The configuration lock comes before the list lock and is not held with it here.
        kv::config::CAppConfigLock hold;
        if (CFullConfiguration* configuration = kv::config::GetAppConfiguration()) configuration->Load();
    }
    // The settings are copied after the load and before the rebuild, so that Initialize runs with
    // the new values in place.
    CopyPrinterListConfigFromAppConfig();
    Initialize(nullptr, 0);
    if (CFullConfiguration* configuration = kv::config::GetAppConfiguration()) {
        const ConfigurationValues values = configuration->GetValues();
        // An empty string is passed on instead of null, because SetDefaultPrinterW ignores null
        // and would keep the previous default.
        const std::u16string name = values.UseWDefault != 0 ? std::u16string() : values.SelectedPrinter;
        SetDefaultPrinterW(name.c_str());
    }
}

// Fills the two lists only when add/remove detection is off; otherwise both come back empty. If id
// 3 was "A" and is "B" after the rebuild, the old record goes to removed and the new one to added.
void CPrinterList::ReReadPrinterConf(CPrinterInfoList& added, CPrinterInfoList& removed) {
    added.clear();
    removed.clear();
    {
        // Held from the snapshot to the comparison, so that no observer report falls in between.
        CPrinterListLock::CScoped hold(m_lock);
        const bool observersReport = m_settings.AddRemoveDetectionEnabled != 0;
        std::map<LONG, Kelvane::System::Types::CClassPtr<CPrinterInfo>> snapshot;
        if (!observersReport)
            for (const auto& entry : m_printers) snapshot.emplace(entry.first, entry.second);
        Initialize(nullptr, 0);
        if (!observersReport) {
            for (const auto& [id, before] : snapshot) {
                const auto* now = m_printers.Find(id);
                if (now == nullptr || now->Get() == nullptr || !kv::text::EqualsNoCase((*now)->m_name, before->m_name))
                    removed.push_back(*before);
            }
            for (const auto& entry : m_printers) {
                auto before = snapshot.find(entry.first);
                // Names are compared without regard to case, so "LASER" turning into "Laser" under
                // the same id is not a new printer.
                if (before == snapshot.end() || !kv::text::EqualsNoCase(before->second->m_name, entry.second->m_name))
                    added.push_back(*entry.second);
            }
        }
        // The snapshot lets go of its shares here, still under the lock; a wait for the worker
        // threads that a failed rebuild asked for runs once the lock is released.
    }
}

// The steps run in order and the first failure stops the rest, so no observer is started after a
// failed cache request. Disabled caching does not stop them, since UpdateCache then returns TRUE.
BOOL CPrinterList::StartCacheAndObservers(BOOL keepPendingRequests) {
    return UpdateCache(keepPendingRequests) && RestartChangeObserver() && StartAllChangeObserversIfNeeded();
}

BOOL CPrinterList::ClearCachedPrinterIDs(DWORD threshold) { return CPrinterIdAllocator::ClearCachedPrinterIDs(threshold); }
