/*
 * Reads the spooler's level-2 printer records into one buffer and serves both a walk and a search
 * by name from it. Initialize fills the buffer; until then the other methods find nothing. Taking
 * a printer out of scope sets its name pointer in the buffer to null, and that mark is what
 * GetCurrent and later searches skip, so walk and search share one state.
 */
#include "printers/PrinterIter.h"

#include <new>

#include "foundation/DebugLog.h"
#include "platform/text.h"
#include "printers/SpoolerBufferSize.h"

CPrinterIter::CPrinterIter(LPCWSTR server) : m_server(server != nullptr ? server : u"") {
    KV_LOG(8, u"..\\PrinterIter:10 [CPrinterIter::CPrinterIter] ", u"Printer iterator for server '%s' created.",
           m_server);
}

bool CPrinterIter::Initialize() {
    // Only a filled buffer counts as initialized, so after a failure or on a machine without
    // printers another call asks the spooler again.
    if (IsInitialized()) return true;
    KV_LOG(8, u"..\\PrinterIter:16 [CPrinterIter::Initialize] ", u"Reading printer information...");
    LPWSTR server = m_server.empty() ? nullptr : m_server.data();
    constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    // Asks for the size only. Success with size 0 means no printers; failure with a size is the
    // normal case and leads on to the allocation. The two other combinations are errors.
    const BOOL sized = EnumPrintersW(flags, server, 2, nullptr, 0, &needed, &returned);
    if (sized && needed == 0) {
        KV_LOG(8, u"..\\PrinterIter:23 [CPrinterIter::Initialize] ", u"No printers present.");
        return true;
    }
    if (sized || needed == 0) {
        KV_LOG(1, u"..\\PrinterIter:27 [CPrinterIter::Initialize] ", u"EnumPrinters failed with error %u.",
               GetLastError());
        return false;
    }
    // A size from the spooler is outside input: refused before it decides an allocation.
    if (!IsAcceptableSpoolerEnumerationSize(needed)) {
        KV_LOG(1, u"..\\PrinterIter:33 [CPrinterIter::Initialize] ",
               u"EnumPrinters returned printer info size %u, above the limit of %u bytes.", needed,
               kMaxSpoolerEnumerationBytes);
        return false;
    }
    m_entries.reset(new (std::nothrow) BYTE[needed]());
    if (!m_entries) {
        KV_LOG(1, u"..\\PrinterIter:39 [CPrinterIter::Initialize] ", u"Allocating %u bytes failed.", needed);
        return false;
    }
    // Printers added since the first call can make the buffer too small. The buffer is then
    // dropped, which puts the iterator back to uninitialized so that a later call can try again.
    if (!EnumPrintersW(flags, server, 2, m_entries.get(), needed, &needed, &returned)) {
        KV_LOG(1, u"..\\PrinterIter:43 [CPrinterIter::Initialize] ", u"EnumPrinters failed with error %u.",
               GetLastError());
        m_entries.reset();
        m_count = 0;
        return false;
    }
    m_count = returned;
    return true;
}

// Moves m_index itself past the removed printers, so that GetCurrentDriver, called afterwards,
// reads the driver of the printer just returned.
bool CPrinterIter::GetCurrent(std::u16string* out) {
    if (out == nullptr || !IsInitialized()) return false;
    for (; m_index < m_count; ++m_index) {
        const PRINTER_INFO_2W& record = Records()[m_index];
        if (record.pPrinterName == nullptr) continue;  // out of scope
        *out = record.pPrinterName;
        return true;
    }
    return false;
}

// Does not skip removed printers: it reads whatever record m_index stands on, so GetCurrent has to
// come first.
bool CPrinterIter::GetCurrentDriver(std::u16string* out) const {
    if (out == nullptr || !IsInitialized() || m_count == 0 || m_index >= m_count) return false;
    const LPCWSTR driver = Records()[m_index].pDriverName;
    *out = driver != nullptr ? driver : u"";
    return true;
}

bool CPrinterIter::FindAndRemoveFromIterScope(LPCWSTR name, std::u16string* driverOut) {
    if (name == nullptr || !IsInitialized() || m_count == 0) return false;
    if (!m_indexed) {
        // Built once and not updated on removal. The stored record numbers stay valid because
        // Initialize does not replace a filled buffer.
        m_byName.reserve(m_count);
        for (DWORD i = 0; i < m_count; ++i)
            if (Records()[i].pPrinterName != nullptr) m_byName.emplace(kv::text::ToUpper(Records()[i].pPrinterName), i);
        m_indexed = true;
    }
    // The first in enumeration order of those still in scope.
    DWORD found = m_count;
    // The map gives equal keys in no promised order, so the loop looks for the lowest record
    // number. With "A" at 0 and "a" at 3, the first search for "a" takes 0 and the second takes 3.
    const auto range = m_byName.equal_range(kv::text::ToUpper(name));
    for (auto it = range.first; it != range.second; ++it) {
        const PRINTER_INFO_2W& record = Records()[it->second];
        // The null test must precede the comparison, since the index still lists removed records.
        if (record.pPrinterName != nullptr && it->second < found && kv::text::EqualsNoCase(record.pPrinterName, name))
            found = it->second;
    }
    if (found == m_count) return false;
    PRINTER_INFO_2W& record = Records()[found];
    KV_LOG(8, u"..\\PrinterIter:76 [CPrinterIter::FindAndRemoveFromIterScope] ",
           u"Removing printer '%s' from iterator scope.", record.pPrinterName);
    if (driverOut != nullptr) *driverOut = record.pDriverName != nullptr ? record.pDriverName : u"";
    // The removal mark comes last because the log line above still needs the name. The driver
    // pointer stays intact.
    record.pPrinterName = nullptr;
    return true;
}
