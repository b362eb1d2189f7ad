#pragma once
// One enumeration of the printers of this machine (local printers and the user's connections) or
// of a print server, walked by the printer list, searched by name and narrowed as the list takes
// printers out of it.
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/spooler.h"
#include "printers/BaseIter.h"

class CPrinterIter : public CBaseIter<std::u16string> {
public:
    // server: the print server to enumerate; null or empty = this machine.
    explicit CPrinterIter(LPCWSTR server);
    CPrinterIter(const CPrinterIter&) = delete;
    CPrinterIter& operator=(const CPrinterIter&) = delete;
    ~CPrinterIter() override = default;

    // Enumerates once at level 2 (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS). True also for a
    // machine without printers, which leaves the iterator uninitialized and empty. An enumeration the
    // spooler reports larger than 64 MiB is refused before anything is allocated (SpoolerBufferSize.h).
    bool Initialize() override;
    bool IsInitialized() const override { return m_entries != nullptr; }
    // From the current index, skips printers taken out of scope; fills the next printer's name.
    bool GetCurrent(std::u16string* out) override;

    // The driver of the printer at the current index (empty when it has none).
    bool GetCurrentDriver(std::u16string* out) const;
    // Finds the first printer in scope whose name equals name without regard to case, hands out its
    // driver (when driverOut is not null) and takes it out of the walk. A lookup, not a walk.
    bool FindAndRemoveFromIterScope(LPCWSTR name, std::u16string* driverOut);

    DWORD GetCount() const { return m_count; }

private:
    PRINTER_INFO_2W* Records() const { return reinterpret_cast<PRINTER_INFO_2W*>(m_entries.get()); }

    std::unique_ptr<BYTE[]> m_entries;  // the level-2 records with the texts they point to
    // The records by upper-cased name, built at the first search: the list looks up every saved
    // printer, and a print server has thousands.
    std::unordered_multimap<std::u16string, DWORD> m_byName;
    bool m_indexed = false;
    DWORD m_count = 0;
    std::u16string m_server;
};
