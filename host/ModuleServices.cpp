/*
 * Adapters that pass calls from the configuration and the file-printer interface on to the
 * module's printer list, main window, settings iterator and file printers. They keep no state of
 * their own beyond a reference to an application object, which the printer-list and window
 * adapters ask for the current list or window on each call. A null answer becomes a fixed result
 * or no action. Counting and storing records take no lock here, so a caller that needs the count
 * to match the stored records must hold LockList across both.
 */
#include "host/ModuleServices.h"

#include "host/KelvWnd.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "printers/PrinterList.h"
#include "printers/PrinterListLink.h"
#include "printers/PrinterSettingIter.h"
#include "protocol/FilePrinter.h"

namespace kv::host {

void CApplicationPrinterList::SetDefaultPrinterW(const std::u16string& printerName) {
    // The link is a temporary around the list just looked up and is gone at the end of the
    // statement, so the adapter never holds one to a deleted list.
    if (CPrinterList* list = m_application.GetPrinterList()) CPrinterListConfigLink(*list).SetDefaultPrinterW(printerName);
}

BOOL CApplicationPrinterList::UpdatePropertyCacheState() {
    CPrinterList* list = m_application.GetPrinterList();
    return list != nullptr ? CPrinterListConfigLink(*list).UpdatePropertyCacheState() : TRUE;
}

void CApplicationPrinterList::EnableAllPrinters(BOOL enable) {
    if (CPrinterList* list = m_application.GetPrinterList()) CPrinterListConfigLink(*list).EnableAllPrinters(enable);
}

void CApplicationPrinterList::ReInitialize() {
    if (CPrinterList* list = m_application.GetPrinterList()) CPrinterListConfigLink(*list).ReInitialize();
}

BOOL CApplicationPrinterList::GetPrinterName(LONG printerId, std::u16string& printerName) {
    CPrinterList* list = m_application.GetPrinterList();
    // Without a list the answer is FALSE and printerName keeps whatever the caller had in it.
    return list != nullptr ? CPrinterListConfigLink(*list).GetPrinterName(printerId, printerName) : FALSE;
}

BOOL CApplicationPrinterList::HasPrinter(const std::u16string& printerName) {
    CPrinterList* list = m_application.GetPrinterList();
    return list != nullptr ? CPrinterListConfigLink(*list).HasPrinter(printerName) : FALSE;
}

// The list is deleted only after its clean-up has taken this lock, so the list locked here is still
// the application's list when it is unlocked.
void CApplicationPrinterList::LockList() {
    if (CPrinterList* list = m_application.GetPrinterList()) list->Lock();
}

void CApplicationPrinterList::UnlockList() {
    if (CPrinterList* list = m_application.GetPrinterList()) list->Unlock();
}

DWORD CApplicationPrinterList::GetRecordCount() {
    CPrinterList* list = m_application.GetPrinterList();
    return list != nullptr ? static_cast<DWORD>(list->GetCount()) : 0;
}

void CApplicationPrinterList::StoreRecords(CArchive& ar) {
    CPrinterList* list = m_application.GetPrinterList();
    if (list == nullptr) return;
    // Writes only the records, not their number or map keys; RestoreFromArchiveStream has to be
    // told the count by its caller.
    for (const auto& [id, record] : list->GetPrinters()) ar.WriteObject(record.Get());
}

BOOL CApplicationPrinterList::RestoreFromArchiveStream(CArchive& ar, DWORD count) {
    CPrinterList* list = m_application.GetPrinterList();
    // With no list, a count of 0 succeeds and a count of 3 fails; in both cases nothing is read
    // from the archive.
    if (list == nullptr) return count == 0 ? TRUE : FALSE;
    return list->RestoreFromArchiveStream(count, ar);
}

BOOL CMainWindowConnection::IsConnected() {
    CKelvWnd* window = m_app.GetMainWnd();
    return window != nullptr ? window->IsConnected() : FALSE;
}

void CSavedPrinterSettings::ResetAllPrinters(BOOL forceUserHive) {
    CPrinterSettingIter settings;
    // The comparison makes a bool of the BOOL, so any non-zero value counts as true.
    settings.ResetAllPrinters(forceUserHive != FALSE);
}

void CFilePrinterUpkeep::DeleteTempFiles() { CKVFilePrinter::DeleteTempFiles(); }
void CFilePrinterUpkeep::ProcessPrintList() { CKVFilePrinter::ProcessPrintList(); }
void CFilePrinterUpkeep::FlushPrintList() { CKVFilePrinter::FlushPrintList(); }

}  // namespace kv::host
