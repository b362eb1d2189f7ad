#pragma once
// A read-only view of the printer list in ascending printer-ID order. It holds the printer list's lock from
// construction to destruction, so the records it lists stay as they are while it exists. Lock order: a caller
// that also needs the configuration lock takes that one first.
#include <vector>

#include "foundation/ClassPtr.h"
#include "printers/PrinterList.h"

class CPrinterListSnapshot {
public:
    // A null list gives an empty snapshot that holds no lock.
    explicit CPrinterListSnapshot(CPrinterList* list);
    ~CPrinterListSnapshot();
    CPrinterListSnapshot(const CPrinterListSnapshot&) = delete;
    CPrinterListSnapshot& operator=(const CPrinterListSnapshot&) = delete;

    const std::vector<Kelvane::System::Types::CClassPtr<CPrinterInfo>>& Records() const { return m_records; }
    CPrinterList* List() const { return m_list; }

private:
    CPrinterList* m_list;
    std::vector<Kelvane::System::Types::CClassPtr<CPrinterInfo>> m_records;
};
