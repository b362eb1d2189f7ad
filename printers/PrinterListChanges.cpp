// The printer list's handling of observer reports: printers added, deleted, changed or renamed, a
// user's printing preferences changed, and a finished property block from the properties cache.
// Names compare case-sensitively throughout.
#include <memory>
#include <new>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "foundation/DebugLog.h"
#include "printers/CacheController.h"
#include "printers/PrinterList.h"
#include "printers/PrinterSettingIter.h"

// Turns observer reports into updates of the record map, the ID allocator, and the maps of
// property blocks and pending requests that share its IDs. The report handlers take m_lock, stop
// if m_closing is set and then work on the maps; AddPrinterEntry and RemovePrinterEntry rely on
// that hold. Additions and removals end in FinishAddRemove, which restarts observation, raises the
// revision, saves and notifies. Renames and preference changes mark a block stale and may request
// a new one, which UpdateCacheEntry files once it is ready.
bool CPrinterList::IsDefaultPrinterName(const std::u16string& name) {
    std::u16string defaultPrinter;
    return GetDefaultPrinterName(defaultPrinter) && defaultPrinter == name;
}

// Returns true when the printer is in the list afterwards, whether new or already there, and false
// when no record or ID could be had. A failed property request does not count as a failure. The
// caller holds m_lock.
bool CPrinterList::AddPrinterEntry(const std::u16string& entry, bool restoreSavedSettings, bool requestForDefault) {
    // The entry is split at its first comma: "Office,PCL,6" gives the name "Office" and the driver
    // "PCL,6". Without a comma the whole entry is the name and the driver stays empty.
    const size_t comma = entry.find(u',');
    const std::u16string name = entry.substr(0, comma);
    const std::u16string driver = comma == std::u16string::npos ? std::u16string() : entry.substr(comma + 1);
    // A known name leaves its record untouched and counts as success, so a duplicate in a report
    // does not stop the caller's loop.
    if (PrinterExists(name.c_str())) return true;
    Kelvane::System::Types::CClassPtr<CPrinterInfo> record(new (std::nothrow) CPrinterInfo());
    if (record.Get() == nullptr) return false;
    record->m_name = name;
    record->m_driver = driver;
    BYTE fromCache = 0;
    record->m_printerId = GenerateNewId(name.c_str(), &fromCache);
    if (record->m_printerId == CPrinterIdAllocator::kNoIdLeft) return false;
    // The ID has to be marked as taken because GetPrinterProps refuses an ID that is not.
    m_ids.Mark(record->m_printerId);
    record->UpdatePrinterDriverInfo();
    record->m_class.clear();
    // Defaults go in before the saved settings are loaded below; set later, they would overwrite
    // what was restored.
    record->m_enabled = m_settings.DefaultPrinterState;
    if (fromCache && restoreSavedSettings) {
        std::unique_ptr<CPrinterSettingIter> saved(CreateSettingIter());
        if (saved) saved->LoadPrinterSettings(record.Get());
    }
    // Decided only now, when the driver name has passed both the driver update and the restore.
    // GetPrinterProps reads this flag to choose between a full and an empty property request.
    record->m_propertiesBlocked = IsDriverBlocked(record->m_driver) ? 1 : 0;
    m_printers.SetAt(record->m_printerId, record);
    KV_LOG(4, u"..\\PrinterList:1215 [CPrinterList::PrinterAdded] ", u"Adding printer Id=%i Name='%s'.",
           record->m_printerId, name);
    // An enabled printer is asked for its properties at once. A disabled one is asked only if the
    // caller allows it and it is the default printer.
    if (m_settings.CachingEnabled && (record->m_enabled || (requestForDefault && IsDefaultPrinterName(name)))) {
        if (!RequestProperties(record))
            KV_LOG(1, u"..\\PrinterList:1219 [CPrinterList::PrinterAdded] ", u"Can't start property request for '%s'", entry);
    }
    return true;
}

// Removes a printer only if both ID and name match the report. The caller holds m_lock and runs
// FinishAddRemove after the last entry.
void CPrinterList::RemovePrinterEntry(const _tagShortPrinterInfo& entry, bool compareDriver, bool alwaysFreeId) {
    auto* stored = m_printers.Find(entry.id);
    if (stored == nullptr || stored->Get() == nullptr) {
        KV_LOG(4, u"..\\PrinterList:1227 [CPrinterList::PrinterDeleted] ", u"Printer not in list anymore ('%s').", entry.name);
        return;
    }
    // An ID can be given out again after a removal, so a record with another name is a different
    // printer and must stay.
    if ((*stored)->m_name != entry.name) {
        KV_LOG(4, u"..\\PrinterList:1231 [CPrinterList::PrinterDeleted] ", u"Printer is not the correct one.");
        return;
    }
    if (compareDriver && (*stored)->m_driver != entry.driver)
        KV_LOG(4, u"..\\PrinterList:1235 [CPrinterList::PrinterDeleted] ",
               u"Warning. Driver name differs... continuing anyway. To be deleted driver: <%s>, previously known driver: <%s> ",
               entry.driver, (*stored)->m_driver);
    KV_LOG(4, u"..\\PrinterList:1238 [CPrinterList::PrinterDeleted] ", u"Removing printer Id=%i Name='%s'.", entry.id,
           entry.name);
    // The three maps share the ID as key and are cleared together; otherwise a printer that later
    // gets this ID would find the old block or request. The pointer in stored is not used past
    // this line.
    m_printers.RemoveKey(entry.id);
    m_propertyFiles.RemoveKey(entry.id);
    m_cacheRequests.RemoveKey(entry.id);
    // With the name cleared, GetDefaultPrinterName falls back to the configuration or the system
    // default.
    if (m_defaultPrinter == entry.name) m_defaultPrinter.clear();
    // IDs below the start ID stay reserved unless saved IDs are cached (or the report is a combined one).
    if (alwaysFreeId || m_settings.CachePrinterIds || entry.id >= m_settings.PrinterStartId) m_ids.Unmark(entry.id);
}

// The order matters: the observer is restarted from the records now in the map, and the new
// revision is stored before SaveToRegistry tells other instances to reload. The caller holds
// m_lock, which is re-entrant, so these methods can take it again.
void CPrinterList::FinishAddRemove() {
    RestartChangeObserver();
    UpdateRevision();
    SaveToRegistry(TRUE);
    NotifyWindows();
}

void CPrinterList::PrinterAdded(const CAddedPrinterList& added) {
    KV_LOG(4, u"..\\PrinterList:1254 [CPrinterList::PrinterAdded] ", u"PrinterAdded (Number of printers: %d)",
           static_cast<int>(added.size()));
    if (added.empty()) return;
    CPrinterListLock::CScoped hold(m_lock);
    if (m_closing) return;
    for (const auto& entry : added)
        if (!AddPrinterEntry(entry, true, true)) return;  // no ID left: the rest waits for the next re-read
    FinishAddRemove();
}

void CPrinterList::PrinterDeleted(const CShortPrinterInfoList& deleted) {
    KV_LOG(4, u"..\\PrinterList:1264 [CPrinterList::PrinterDeleted] ", u"PrinterDeleted (Number of printers: %d)",
           static_cast<int>(deleted.size()));
    if (deleted.empty()) return;
    CPrinterListLock::CScoped hold(m_lock);
    if (m_closing) return;
    // Passing false for alwaysFreeId keeps reserved IDs: with PrinterStartId 100 and
    // CachePrinterIds 0, ID 40 stays marked while ID 120 is freed.
    for (const auto& entry : deleted) RemovePrinterEntry(entry, true, false);
    FinishAddRemove();
}

void CPrinterList::PrinterAddedAndDeleted(const CAddedPrinterList& added, const CShortPrinterInfoList& deleted) {
    KV_LOG(4, u"..\\PrinterList:1273 [CPrinterList::PrinterAddedAndDeleted] ",
           u"PrinterAddedAndDeleted (Added printers: %d, Deleted printers: %d)", static_cast<int>(added.size()),
           static_cast<int>(deleted.size()));
    if (added.empty() && deleted.empty()) return;
    CPrinterListLock::CScoped hold(m_lock);
    if (m_closing) return;
    // Additions come first, while the IDs of the printers to be deleted are still marked. In a
    // combined report the new records keep the default settings even if their ID was remembered,
    // and a disabled default printer is not asked for properties.
    for (const auto& entry : added)
        if (!AddPrinterEntry(entry, false, false)) return;
    // No driver comparison here, and the ID is freed even when it lies below PrinterStartId.
    for (const auto& entry : deleted) RemovePrinterEntry(entry, false, true);
    FinishAddRemove();
}

// A null newName means that the printer changed but kept its name. The list is updated in the
// locked block; the configuration follows after it.
void CPrinterList::PrinterChanged(LONG printerId, LPCWSTR name, LPCWSTR newName, DWORD /*rootCause*/) {
    KV_LOG(4, u"..\\PrinterList:1285 [CPrinterList::PrinterChanged] ",
           u"PrinterChanged (PrinterID=%d, PrinterName=%s, NewPrinterName=%s)", printerId, name != nullptr ? name : u"",
           newName != nullptr ? newName : u"");
    if (name == nullptr) return;
    bool renamedSelected = false;
    std::u16string renamedTo;
    {
        CPrinterListLock::CScoped hold(m_lock);
        if (m_closing) return;
        auto* stored = m_printers.Find(printerId);
        if (stored == nullptr || stored->Get() == nullptr) {
            KV_LOG(1, u"..\\PrinterList:1295 [CPrinterList::PrinterChanged] ", u"Printer not found in list.");
            return;
        }
        // A share: CheckForChangedDriver may replace nothing but fields, and the map keeps the record.
        Kelvane::System::Types::CClassPtr<CPrinterInfo> record = *stored;
        if (record->m_name != name) {
            KV_LOG(1, u"..\\PrinterList:1301 [CPrinterList::PrinterChanged] ", u"Printer is not the correct one.");
            return;
        }
        // UpdateCacheEntry sets this again when a new block arrives.
        record->m_propertiesCached = 0;
        // The block belongs to the printer as it was: after a rename it is never served under the new
        // name, whether or not a new one is asked for below.
        if (newName != nullptr) m_propertyFiles.RemoveKey(printerId);
        if (newName == nullptr) {
            CheckForChangedDriver(name, record.Get());
        } else {
            // The record takes its new name first, because the default check, the save and the
            // property request below all read it from the record.
            record->m_name = newName;
            CheckForChangedDriver(newName, record.Get());
            if (m_defaultPrinter == name) {
                m_defaultPrinter = newName;
                renamedSelected = true;
                renamedTo = newName;
            }
            // Saves just this record, without the broadcast that SaveToRegistry makes.
            if (!m_settings.SavingDisabled) {
                std::unique_ptr<CPrinterSettingIter> saved(CreateSettingIter());
                if (saved) {
                    saved->SetCachePrinterIds(m_settings.CachePrinterIds != 0);
                    saved->SavePrinter(record.Get());
                }
            }
        }
        if (m_settings.CachingEnabled && (record->m_enabled || IsDefaultPrinterName(record->m_name))) {
            // After a rename the block is already gone; this covers a change without one, so that
            // GetPrinterProps does not serve the old block while the new one is being computed.
            m_propertyFiles.RemoveKey(printerId);
            if (!RequestProperties(record))
                KV_LOG(1, u"..\\PrinterList:1326 [CPrinterList::PrinterChanged] ", u"Requesting cache update failed!");
        }
        if (newName != nullptr) {
            UpdateRevision();
            NotifyWindows();
        }
    }
    // The configuration lock comes before the list lock: the selected printer follows the rename only
    // now that the list lock is released.
    if (renamedSelected) {
        kv::config::CAppConfigLock hold;
        if (CFullConfiguration* configuration = kv::config::GetAppConfiguration()) {
            // When UseWDefault is set, the stored selection is left as it is.
            if (configuration->Get(&ConfigurationValues::UseWDefault) == 0) {
                configuration->UpdateValues([&](ConfigurationValues& v) { v.SelectedPrinter = renamedTo; });
                configuration->Save();
            }
        }
    }
}

void CPrinterList::PrinterPreferenceChanged(LPCWSTR printerName) {
    KV_LOG(4, u"..\\PrinterList:1346 [CPrinterList::PrinterPreferenceChanged] ", u"PrinterPreferenceChanged for printer '%s'",
           printerName != nullptr ? printerName : u"");
    if (printerName == nullptr) return;
    CPrinterListLock::CScoped hold(m_lock);
    if (m_closing) return;
    // The report carries only a name, so this copy supplies the ID for finding the record itself.
    CPrinterInfo copy;
    if (!GetPrinterInfo(printerName, &copy)) return;
    CheckForChangedDriver(printerName, &copy);
    copy.m_propertiesCached = 0;
    if (!m_settings.CachingEnabled) return;
    Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
    if (auto* stored = m_printers.Find(copy.m_printerId); stored != nullptr && stored->Get() != nullptr) {
        record = *stored;
        record->m_propertiesCached = 0;
    } else {
        KV_LOG(1, u"..\\PrinterList:1358 [CPrinterList::PrinterPreferenceChanged] ",
               u"Printer not found in list. flag for cached properties not updated");
    }
    CFullConfiguration* configuration = kv::config::GetAppConfiguration();
    const bool useWindowsDefault = configuration != nullptr && configuration->Get(&ConfigurationValues::UseWDefault) != 0;
    // Example: a disabled printer with UseWDefault 0 is refreshed only if it is the one named in
    // m_defaultPrinter.
    const bool refresh = copy.m_enabled || (useWindowsDefault && IsDefaultPrinterName(copy.m_name)) ||
                         copy.m_name == m_defaultPrinter;
    if (!refresh) return;
    m_propertyFiles.RemoveKey(copy.m_printerId);
    // The request goes for the record itself (which CheckForChangedDriver may just have given a new
    // driver); a printer that left the list meanwhile is not asked for.
    if (record.Get() != nullptr && !RequestProperties(record))
        KV_LOG(1, u"..\\PrinterList:1368 [CPrinterList::PrinterPreferenceChanged] ", u"Requesting cache update failed!");
}

void CPrinterList::UpdateCacheEntry(LONG printerId, LPCWSTR name, const CAdvMemFile& block) {
    KV_LOG(4, u"..\\PrinterList:2530 [CPrinterList::UpdateCacheEntry] ",
           u"Got update event for property cache (PrinterID=%d, PrinterName=%s)", printerId, name != nullptr ? name : u"");
    CPrinterListLock::CScoped hold(m_lock);
    if (m_closing) return;
    auto* stored = m_printers.Find(printerId);
    if (stored == nullptr || stored->Get() == nullptr) {
        KV_LOG(1, u"..\\PrinterList:2535 [CPrinterList::UpdateCacheEntry] ", u"Printer not found in list.");
        return;
    }
    // The ID may have passed to another printer of the same name since the request (removed, then
    // added again): the block is kept only for the very record it was computed for.
    const auto* requested = m_cacheRequests.Find(printerId);
    // Comparing the pointers tells a re-added printer from the one the request was made for, even
    // when ID and name are equal.
    if (name == nullptr || (*stored)->m_name != name || requested == nullptr || requested->Get() != stored->Get()) {
        KV_LOG(1, u"..\\PrinterList:2539 [CPrinterList::UpdateCacheEntry] ", u"Printer is not the correct one.");
        return;
    }
    // The list keeps its own copy. If the allocation fails, the earlier map entry and the flag
    // stay as they were.
    Kelvane::System::Types::CClassPtr<CAdvMemFile> copy(new (std::nothrow) CAdvMemFile(block));
    if (copy.Get() == nullptr) return;
    m_propertyFiles.SetAt(printerId, copy);
    (*stored)->m_propertiesCached = 1;
    // The sum walks the whole map, so it is made only when it will be logged. Blocks of 1024 and
    // 512 bytes show as 1.50 KB.
    if (IsTraceLevelEnabled(8)) {
        ULONGLONG total = 0;
        for (const auto& entry : m_propertyFiles)
            if (entry.second.Get() != nullptr) total += entry.second->GetLength();
        KV_LOG(8, u"..\\PrinterList:2551 [CPrinterList::UpdateCacheEntry] ", u"Wrote %u bytes to cache (Entries=%u, Size=%.2f KB).",
               static_cast<DWORD>(copy->GetLength()), static_cast<DWORD>(m_propertyFiles.GetCount()),
               static_cast<double>(total) / 1024.0);
    }
}
