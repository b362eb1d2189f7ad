/*
 * Copies the printer list's record pointers into a vector sorted by ID, with the list locked for
 * the object's lifetime. The constructor gathers the IDs, sorts them and looks up each record. The
 * destructor undoes this in reverse order.
 */
#include "ui/PrinterListSnapshot.h"

#include <algorithm>

namespace {
constexpr size_t kGrowStep = 10;  // the list grows in blocks of ten records
}  // namespace

CPrinterListSnapshot::CPrinterListSnapshot(CPrinterList* list) : m_list(list) {
    if (m_list == nullptr) return;
    m_list->Lock();
    std::vector<LONG> ids;
    POSITION pos = m_list->GetPrinters().GetStartPosition();
    while (pos != nullptr) {
        LONG id = 0;
        Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
        m_list->GetPrinters().GetNextAssoc(pos, id, record);
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    // Rounded up to a full block: 23 IDs reserve room for 30.
    m_records.reserve((ids.size() + kGrowStep - 1) / kGrowStep * kGrowStep);
    for (LONG id : ids) {
        Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
        // Empty records are left out, so users of Records() need no null test.
        if (m_list->GetPrinters().Lookup(id, record) && record.Get() != nullptr) m_records.push_back(record);
    }
}

CPrinterListSnapshot::~CPrinterListSnapshot() {
    // Emptied by hand because members are destroyed after the destructor's body: the record
    // references must go while the list is still locked.
    m_records.clear();
    if (m_list != nullptr) m_list->Unlock();
}
