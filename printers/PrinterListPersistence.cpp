// The printer list's saved form, its revision, and telling others of a change: the notifier windows
// of other running instances (they reload) and the windows of this process that registered.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "foundation/DebugLog.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "printers/PrinterList.h"
#include "printers/PrinterSettingIter.h"

BOOL CPrinterList::SaveToRegistry(BOOL broadcast) {
    CPrinterListLock::CScoped hold(m_lock);
    if (m_settings.SavingDisabled) return TRUE;
    KV_LOG(4, u"..\\PrinterList:2210 [CPrinterList::SaveToRegistry] ", u"Saving printer list...");
    std::unique_ptr<CPrinterSettingIter> saved(CreateSettingIter());
    if (!saved) {
        KV_LOG(4, u"..\\PrinterList:2213 [CPrinterList::SaveToRegistry] ", u"Saving printer list failed!");
        return FALSE;
    }
    saved->SetCachePrinterIds(m_settings.CachePrinterIds != 0);
    std::vector<const CPrinterInfo*> records;
    records.reserve(static_cast<size_t>(m_printers.GetCount()));
    for (const auto& entry : m_printers)
        if (entry.second.Get() != nullptr) records.push_back(entry.second.Get());
    // Writes the records first and removes the values of printers that left the list only when
    // every write succeeded, so that a failing write leaves the old list readable.
    const bool ok = saved->ReplacePrinterList(records);
    if (!ok) {
        KV_LOG(4, u"..\\PrinterList:2224 [CPrinterList::SaveToRegistry] ", u"Saving printer list failed!");
        return FALSE;
    }
    KV_LOG(4, u"..\\PrinterList:2227 [CPrinterList::SaveToRegistry] ", u"Printer list saved!");
    if (broadcast) BroadcastConfigChanged();
    return TRUE;
}

void CPrinterList::BroadcastConfigChanged() {
    const HWND own = m_notifier.GetWindow();
    HWND window = nullptr;
    // Posted, never sent: no other instance runs on this thread's account while the lock is held.
    while ((window = FindWindowExW(GetDesktopWindow(), window, CConfigChangeNotifier::kWindowClassName, nullptr)) !=
           nullptr) {
        if (window == own) continue;
        PostMessageW(window, CConfigChangeNotifier::kConfigChangedMessage, CConfigChangeNotifier::kConfigChangedWParam,
                     0);
    }
}

BOOL CPrinterList::Save() {
    CPrinterListLock::CScoped hold(m_lock);
    return SaveToRegistry(TRUE);
}

BOOL CPrinterList::RestoreFromArchiveStream(DWORD count, CArchive& ar) {
    KV_LOG(4, u"..\\PrinterList:2250 [CPrinterList::RestoreFromArchiveStream] ",
           u"Restoring (%d) printers from CArchive stream...", count);
    CPrinterListLock::CScoped hold(m_lock);
    ResetPrinterList();
    m_defaultPrinter.clear();
    // The archive hands out the earlier pointer for a back reference: every object read keeps one
    // holder here until the loop ends, so a repeated reference shares that holder instead of
    // becoming a second owner, and a reference to a record replaced meanwhile is still alive.
    std::map<const CSerialObject*, Kelvane::System::Types::CClassPtr<CPrinterInfo>> readObjects;
    for (DWORD i = 0; i < count; ++i) {
        CSerialObject* object = ar.ReadObject(RUNTIME_CLASS(CPrinterInfo));
        if (object == nullptr) {
            KV_LOG(1, u"..\\PrinterList:2260 [CPrinterList::RestoreFromArchiveStream] ",
                   u"Got invalid printer from stream!");
            return FALSE;
        }
        auto known = readObjects.find(object);
        if (known == readObjects.end()) {
            auto* info = dynamic_cast<CPrinterInfo*>(object);
            if (info == nullptr) {
                delete object;
                KV_LOG(1, u"..\\PrinterList:2271 [CPrinterList::RestoreFromArchiveStream] ",
                       u"Got invalid printer from stream!");
                return FALSE;
            }
            known = readObjects.emplace(object, Kelvane::System::Types::CClassPtr<CPrinterInfo>(info)).first;
        }
        const Kelvane::System::Types::CClassPtr<CPrinterInfo>& record = known->second;
        m_printers.SetAt(record->m_printerId, record);
        m_ids.Mark(record->m_printerId);
    }
    UpdateRevision();
    SaveToRegistry(TRUE);
    return TRUE;
}

void CPrinterList::UpdateRevision() {
    CPrinterListLock::CScoped hold(m_lock);
    // 0 and 1 are never used again once the counter wraps: 0 reads as "no stored revision".
    m_revision = m_revision == 0xFFFFFFFFu ? 2 : m_revision + 1;
    if (m_settings.SavingDisabled) return;
    std::unique_ptr<CPrinterSettingIter> saved(CreateSettingIter());
    if (saved && saved->SetPersistentRevision(m_revision)) {
        KV_LOG(4, u"..\\PrinterList:2279 [CPrinterList::UpdateRevision] ", u"Revision updated to %u.", m_revision);
    } else {
        KV_LOG(1, u"..\\PrinterList:2281 [CPrinterList::UpdateRevision] ", u"SetPersistentRevision failed.");
    }
}

void CPrinterList::RegisterNotifyWindow(HWND window, BOOL add) {
    if (window == nullptr) return;
    CPrinterListLock::CScoped hold(m_lock);
    auto it = std::find(m_notifyWindows.begin(), m_notifyWindows.end(), window);
    if (it != m_notifyWindows.end()) {
        if (!add) m_notifyWindows.erase(it);
    } else if (add) {
        m_notifyWindows.push_back(window);
    }
}

void CPrinterList::NotifyWindows() {
    CPrinterListLock::CScoped hold(m_lock);
    // A window that went away fails the post; nothing to do about it.
    for (HWND window : m_notifyWindows) PostMessageW(window, kNotifyMessage, 0, 0);
}
