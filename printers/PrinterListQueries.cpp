// The printer list's read operations: records by ID and by name, the default printer, status words,
// property blocks and the driver of a printer read straight from the spooler.
#include <memory>
#include <new>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "foundation/DebugLog.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "printers/CacheController.h"
#include "printers/PrinterList.h"
#include "printers/SpoolerBufferSize.h"

namespace {

// Closes a spooler handle on every path.
class CSpoolerHandleGuard {
public:
    CSpoolerHandleGuard() = default;
    ~CSpoolerHandleGuard() {
        // The handle stays null when OpenPrinterW failed or was never reached, and then there is
        // nothing to close.
        if (m_handle != nullptr) ClosePrinter(m_handle);
    }
    CSpoolerHandleGuard(const CSpoolerHandleGuard&) = delete;
    CSpoolerHandleGuard& operator=(const CSpoolerHandleGuard&) = delete;
    // OpenPrinterW writes the handle through this pointer. A second open through the same guard
    // would overwrite the first handle without closing it, so use one guard for each open.
    HANDLE* Out() { return &m_handle; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// Whether the spooler answered a size query as expected: the call fails with the
// insufficient-buffer error and reports the size.
bool SizeQueryAnswered(BOOL result) { return !result && GetLastError() == ERROR_INSUFFICIENT_BUFFER; }

// A share of a list record held across a call made without the list lock; released under the lock.
struct CLockedRecordShare {
    // Takes no lock itself; the caller fills share later, while it holds the list lock.
    explicit CLockedRecordShare(CPrinterListLock& listLock) : lock(listLock) {}
    ~CLockedRecordShare() {
        // The lock is re-entrant, so this also works on an early return where the thread still
        // holds it.
        CPrinterListLock::CScoped hold(lock);
        // The reset has to be explicit: the member's own destructor runs after this body, when
        // hold has already released the lock.
        share.Reset();
    }
    CLockedRecordShare(const CLockedRecordShare&) = delete;
    CLockedRecordShare& operator=(const CLockedRecordShare&) = delete;
    CPrinterListLock& lock;
    Kelvane::System::Types::CClassPtr<CPrinterInfo> share;
};

}  // namespace

// Hands out a copy made under the lock, so the caller can read it afterwards without holding
// anything. On failure out keeps its earlier content.
BOOL CPrinterList::GetPrinterInfo(LONG id, CPrinterInfo* out) {
    KV_LOG(4, u"..\\PrinterList:1620 [CPrinterList::GetPrinterInfo] ", u"GetPrinterInfo Id=%i PInfo=%X", id,
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(out)));
    if (out == nullptr) return FALSE;
    CPrinterListLock::CScoped hold(m_lock);
    const auto* stored = m_printers.Find(id);
    if (stored == nullptr || stored->Get() == nullptr) return FALSE;
    *out = **stored;
    return TRUE;
}

// Walks the map for an exact, case-sensitive match and copies the record, as the lookup by ID
// does. The null check comes before the log line because that line prints the name.
BOOL CPrinterList::GetPrinterInfo(LPCWSTR name, CPrinterInfo* out) {
    if (name == nullptr || out == nullptr) return FALSE;
    KV_LOG(4, u"..\\PrinterList:1640 [CPrinterList::GetPrinterInfo] ", u"GetPrinterInfo Printer=%s PInfo=%X", name,
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(out)));
    CPrinterListLock::CScoped hold(m_lock);
    if (m_printers.IsEmpty()) return FALSE;
    for (const auto& entry : m_printers) {
        if (entry.second.Get() != nullptr && entry.second->m_name == name) {
            *out = *entry.second;
            return TRUE;
        }
    }
    return FALSE;
}

// The same search as GetPrinterInfo by name, without copying a record. AddPrinterEntry uses it to
// detect duplicates.
BOOL CPrinterList::PrinterExists(LPCWSTR name) {
    if (name == nullptr) return FALSE;
    CPrinterListLock::CScoped hold(m_lock);
    for (const auto& entry : m_printers)
        if (entry.second.Get() != nullptr && entry.second->m_name == name) return TRUE;
    return FALSE;
}

// Answers from the status word kept in the record, without asking the spooler. The result is 0
// whenever the call fails after the null check.
BOOL CPrinterList::GetPrinterStatusHigh(LONG id, DWORD* out, BOOL reset) {
    KV_LOG(4, u"..\\PrinterList:1680 [CPrinterList::GetPrinterStatusHigh] ",
           u"GetPrinterStatusHigh for printer Id=%i Reset=%i.", id, reset);
    if (out == nullptr) return FALSE;
    *out = 0;
    CPrinterListLock::CScoped hold(m_lock);
    if (id == -1) id = GetDefaultPrinterId();
    // Also catches a failed default lookup, since GetDefaultPrinterId returns 0 when it finds no
    // printer.
    if (id <= 0) {
        KV_LOG(1, u"..\\PrinterList:1687 [CPrinterList::GetPrinterStatusHigh] ", u"Invalid printer id specified.");
        return FALSE;
    }
    auto* stored = m_printers.Find(id);
    if (stored == nullptr || stored->Get() == nullptr) return FALSE;
    *out = (*stored)->m_statusHigh;
    // Clears only the lowest bit, in the stored record and after the value was copied out: a
    // status of 5 is returned as 5 and leaves 4 for the next call.
    if (reset) (*stored)->m_statusHigh &= ~1u;
    return TRUE;
}

// Unlike GetPrinterStatusHigh, this asks the spooler for the current status. The list supplies
// only the printer's name, and out stays 0 on every failure after the null check.
BOOL CPrinterList::GetPrinterStatusLow(DWORD id, DWORD* out) {
    KV_LOG(4, u"..\\PrinterList:1700 [CPrinterList::GetPrinterStatusLow] ", u"GetPrinterStatusLow for printer Id=%i.",
           static_cast<LONG>(id));
    if (out == nullptr) return FALSE;
    *out = 0;
    {
        CPrinterListLock::CScoped hold(m_lock);
        if (id == kDefaultPrinterId) id = static_cast<DWORD>(GetDefaultPrinterId());
    }
    // The signed comparison refuses 0, which a failed default lookup gives, and also values of
    // 0x80000000 and above, which turn negative.
    if (static_cast<LONG>(id) <= 0) {
        KV_LOG(1, u"..\\PrinterList:1709 [CPrinterList::GetPrinterStatusLow] ", u"Invalid printer id specified.");
        return FALSE;
    }
    // A private copy, so that the name stays valid during the spooler calls even if the record is
    // renamed or removed.
    CPrinterInfo info;
    if (!GetPrinterInfo(static_cast<LONG>(id), &info)) return FALSE;
    KV_LOG(4, u"..\\PrinterList:1714 [CPrinterList::GetPrinterStatusLow] ", u"Reqesting status of '%s'...",
           info.m_name);

    // The spooler is asked without the list lock: a slow spooler must not stall the list.
    CSpoolerHandleGuard printer;
    if (!OpenPrinterW(info.m_name.data(), printer.Out(), nullptr)) {
        KV_LOG(1, u"..\\PrinterList:1720 [CPrinterList::GetPrinterStatusLow] ", u"OpenPrinter failed with error %d.",
               GetLastError());
        return FALSE;
    }
    DWORD needed = 0;
    // The usual two-step call: with no buffer GetPrinterW must fail and report the size it needs.
    // Any other outcome gives no usable size.
    if (!SizeQueryAnswered(GetPrinterW(printer.Get(), 2, nullptr, 0, &needed))) {
        KV_LOG(1, u"..\\PrinterList:1726 [CPrinterList::GetPrinterStatusLow] ", u"GetPrinter failed with error %d.",
               GetLastError());
        return FALSE;
    }
    // The size comes from outside the list, so it is checked before it decides how much memory is
    // allocated.
    if (!IsAcceptableSpoolerBufferSize(needed)) {
        KV_LOG(1, u"..\\PrinterList:1731 [CPrinterList::GetPrinterStatusLow] ",
               u"GetPrinter returned invalid printer info size %d.", needed);
        return FALSE;
    }
    // The nothrow form returns null when memory runs out, which the next check turns into FALSE
    // instead of an exception.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]());
    if (!buffer) {
        KV_LOG(1, u"..\\PrinterList:1737 [CPrinterList::GetPrinterStatusLow] ", u"Allocating %u bytes failed with error.",
               needed);
        return FALSE;
    }
    // If the printer's data grew since the size query, this call fails and the method returns
    // FALSE; it does not try again with a larger buffer.
    if (!GetPrinterW(printer.Get(), 2, buffer.get(), needed, &needed)) {
        KV_LOG(1, u"..\\PrinterList:1742 [CPrinterList::GetPrinterStatusLow] ", u"GetPrinter failed with error %d.",
               GetLastError());
        return FALSE;
    }
    *out = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.get())->Status;
    KV_LOG(4, u"..\\PrinterList:1747 [CPrinterList::GetPrinterStatusLow] ", u"Returning status %d for '%s'.", *out,
           info.m_name);
    return TRUE;
}

// Tries the cache first, then computes the block without the list lock, stores it if the printer
// is still the same, and finally cuts it down to what was asked for. Null options stand for
// default-constructed ones.
BOOL CPrinterList::GetPrinterProps(DWORD id, CAdvMemFile* out, const PropertyRequestOptions* options) {
    const PropertyRequestOptions none;
    const PropertyRequestOptions& asked = options != nullptr ? *options : none;
    KV_LOG(4, u"..\\PrinterList:1760 [CPrinterList::GetPrinterProps] ",
           u"GetPrinterProps Id=%i PrinterProps=%X EmptyProps=%i Comments=%i Color=%i", static_cast<LONG>(id),
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(out)), static_cast<int>(asked.EmptyProps),
           static_cast<int>(asked.Comments), static_cast<int>(asked.Color));
    if (out == nullptr) return FALSE;

    std::u16string printerName;
    PropertyRequestOptions own;
    LONG printerId = 0;
    // The record the block is computed for. Its share is taken and dropped under the list lock
    // only (the share chain belongs to the map), and outside the lock it is never touched.
    CLockedRecordShare requested(m_lock);
    {
        CPrinterListLock::CScoped hold(m_lock);
        printerId = id == kDefaultPrinterId ? GetDefaultPrinterId() : static_cast<LONG>(id);
        // An unmarked ID is refused before the cache is consulted.
        if (printerId <= 0 || !m_ids.IsMarked(printerId)) {
            KV_LOG(1, u"..\\PrinterList:1774 [CPrinterList::GetPrinterProps] ", u"Invalid printer id specified.");
            return FALSE;
        }
        // Requests with ZippedPPD set bypass the cache here and again when storing, so such a
        // block is never served to a normal request.
        if (asked.ZippedPPD == 0 && m_settings.CachingEnabled) {
            const auto* cached = m_propertyFiles.Find(printerId);
            // An empty block counts as not cached and leads to a new computation.
            if (cached != nullptr && cached->Get() != nullptr && (*cached)->GetLength() > 0) {
                // A share of the block: it stays valid even if the cache replaces it meanwhile.
                const Kelvane::System::Types::CClassPtr<CAdvMemFile> block = *cached;
                // A complete request gets the whole block; for a partial one the asked parts are
                // extracted from it.
                if (asked.IsComplete()) {
                    *out = *block;
                } else if (!ExtractPropertyParts(*block, asked, out)) {
                    return FALSE;
                }
                KV_LOG(4, u"..\\PrinterList:1786 [CPrinterList::GetPrinterProps] ",
                       u"Found properties in cache (%d bytes).", static_cast<LONG>(out->GetLength()));
                return TRUE;
            }
        }
        const auto* stored = m_printers.Find(printerId);
        // Needed although the ID is marked: RemovePrinterEntry can leave a low ID marked after its
        // record is gone.
        if (stored == nullptr || stored->Get() == nullptr) {
            KV_LOG(1, u"..\\PrinterList:1793 [CPrinterList::GetPrinterProps] ", u"Invalid printer id specified.");
            return FALSE;
        }
        printerName = (*stored)->m_name;
        // A normal printer is asked for all these parts, whatever the caller wanted, so that the
        // stored block can serve later requests for other parts. A virtual or blocked printer gets
        // only an empty property request.
        if ((*stored)->m_virtual == 0 && (*stored)->m_propertiesBlocked == 0) {
            own.Comments = own.Color = own.Capability2 = own.SecurePrint = 1;
            own.Punch = own.Staple = own.Bind = own.NUp = 1;
        } else {
            own.EmptyProps = 1;
        }
        // Holding a share keeps the record alive during the computation. Its address therefore
        // cannot be reused by a new record, which makes the pointer comparison below reliable.
        requested.share = *stored;
    }
    KV_LOG(4, u"..\\PrinterList:1805 [CPrinterList::GetPrinterProps] ", u"Have to request printer properties now.");

    CAdvMemFile block;
    // Works from the copied name and options, so nothing in the map is read while the lock is
    // free.
    if (!ComputePropertyBlock(printerName, asked.ZippedPPD, own, block)) {
        KV_LOG(1, u"..\\PrinterList:1809 [CPrinterList::GetPrinterProps] ",
               u"Requesting properties for printer '%s' failed.", printerName);
        return FALSE;
    }
    {
        CPrinterListLock::CScoped hold(m_lock);
        // CachingEnabled is read again because the lock was released in between. Empty property
        // blocks are returned to the caller but not stored.
        if (asked.ZippedPPD == 0 && m_settings.CachingEnabled && own.EmptyProps == 0) {
            // The block was computed without the lock: the printer may have been removed or renamed
            // meanwhile, and its ID may already name another printer. Store it only for the record
            // it was computed for.
            const auto* stored = m_printers.Find(printerId);
            // Both tests are needed: a rename changes the name inside the same record, while a
            // printer removed and added again has the same name in a new record.
            const bool samePrinter = stored != nullptr && stored->Get() == requested.share.Get() &&
                                     (*stored)->m_name == printerName;
            if (samePrinter) {
                // A failed allocation only costs the cache entry; the caller still gets the block.
                Kelvane::System::Types::CClassPtr<CAdvMemFile> copy(new (std::nothrow) CAdvMemFile(block));
                if (copy.Get() != nullptr) m_propertyFiles.SetAt(printerId, copy);
            } else {
                KV_LOG(2, u"..\\PrinterList:1826 [CPrinterList::GetPrinterProps] ",
                       u"Printer '%s' changed while its properties were requested; properties not cached.",
                       printerName);
            }
        }
    }
    // The caller gets its answer even if the printer changed meanwhile and the block was not
    // stored.
    if (asked.IsComplete()) {
        *out = block;
    } else if (!ExtractPropertyParts(block, asked, out)) {
        return FALSE;
    }
    KV_LOG(4, u"..\\PrinterList:1837 [CPrinterList::GetPrinterProps] ", u"Return requested properties (%d bytes).",
           static_cast<LONG>(out->GetLength()));
    return TRUE;
}

DWORD CPrinterList::GetRevision() {
    CPrinterListLock::CScoped hold(m_lock);
    KV_LOG(4, u"..\\PrinterList:1844 [CPrinterList::GetRevision] ", u"Current setting revision (%d).", m_revision);
    return m_revision;
}

// Resolves the default printer's name and then looks it up in the list. A name the list does not
// hold gives 0, which callers treat as invalid by testing for a positive ID.
LONG CPrinterList::GetDefaultPrinterId() {
    KV_LOG(4, u"..\\PrinterList:1849 [CPrinterList::GetDefaultPrinterId] ", u"GetDefaultPrinterId...");
    CPrinterListLock::CScoped hold(m_lock);
    std::u16string name;
    CPrinterInfo info;
    if (!GetDefaultPrinterName(name) || !GetPrinterInfo(name.c_str(), &info)) {
        KV_LOG(1, u"..\\PrinterList:1854 [CPrinterList::GetDefaultPrinterId] ", u"Requesting default printer id failed.");
        return 0;
    }
    return info.m_printerId;
}

// Three sources in fixed order: the list's own m_defaultPrinter, then the application
// configuration, then the system source. The first one present decides, and later ones are not
// asked.
BOOL CPrinterList::GetDefaultPrinterName(std::u16string& out) {
    {
        CPrinterListLock::CScoped hold(m_lock);
        if (!m_defaultPrinter.empty()) {
            out = m_defaultPrinter;
            return TRUE;
        }
    }
    // With a configuration present the result is TRUE whatever name it gives.
    if (CFullConfiguration* configuration = kv::config::GetAppConfiguration()) {
        out = configuration->GetCurrentPrinter();
        return TRUE;
    }
    kv::config::IDefaultPrinterSource* source = kv::config::GetDefaultPrinterSource();
    if (source == nullptr) {
        out.clear();
        return FALSE;
    }
    return source->GetDefaultPrinter(out);
}

// Reads driver and vendor from the spooler without using the list or its lock, so it also works
// for a printer the list does not hold. Both outputs are cleared first; if only the vendor part
// fails, the result is FALSE although driver is already filled.
BOOL CPrinterList::GetPrinterDriverDirectly(LPCWSTR printerName, std::u16string& driver, std::u16string& vendor) {
    driver.clear();
    vendor.clear();
    if (printerName == nullptr || printerName[0] == 0) {
        KV_LOG(1, u"..\\PrinterList:1884 [CPrinterList::GetPrinterDriverDirectly] ",
               u"Invalid printer specified for GetPrinterDriverDirectly.");
        return FALSE;
    }
    // OpenPrinterW takes a writable string, hence the local copy.
    std::u16string name(printerName);
    CSpoolerHandleGuard printer;
    if (!OpenPrinterW(name.data(), printer.Out(), nullptr)) {
        KV_LOG(1, u"..\\PrinterList:1891 [CPrinterList::GetPrinterDriverDirectly] ",
               u"OpenPrinter failed for GetPrinterDriverDirectly with error %d.", GetLastError());
        return FALSE;
    }
    DWORD needed = 0;
    if (!SizeQueryAnswered(GetPrinterW(printer.Get(), 2, nullptr, 0, &needed))) {
        KV_LOG(1, u"..\\PrinterList:1897 [CPrinterList::GetPrinterDriverDirectly] ",
               u"GetPrinter failed for GetPrinterDriverDirectly with error %d.", GetLastError());
        return FALSE;
    }
    if (!IsAcceptableSpoolerBufferSize(needed)) {
        KV_LOG(1, u"..\\PrinterList:1902 [CPrinterList::GetPrinterDriverDirectly] ",
               u"GetPrinter for GetPrinterDriverDirectly returned invalid printer info size %d.", needed);
        return FALSE;
    }
    std::unique_ptr<BYTE[]> info(new (std::nothrow) BYTE[needed]());
    if (!info) {
        KV_LOG(1, u"..\\PrinterList:1908 [CPrinterList::GetPrinterDriverDirectly] ",
               u"Allocating %u bytes for GetPrinterDriverDirectly failed with error.", needed);
        return FALSE;
    }
    // A printer whose data outgrew the buffer since the size query ends here with FALSE.
    if (!GetPrinterW(printer.Get(), 2, info.get(), needed, &needed)) {
        KV_LOG(1, u"..\\PrinterList:1913 [CPrinterList::GetPrinterDriverDirectly] ", u"GetPrinter failed with error %d.",
               GetLastError());
        return FALSE;
    }
    const auto* level2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.get());
    // The pointer leads into the info buffer, so the text is copied into driver. A null pointer
    // leaves it empty.
    if (level2->pDriverName != nullptr) driver = level2->pDriverName;

    // Still holds the size from the printer query, so it is reset before the driver query uses it.
    needed = 0;
    // The vendor name is not part of the printer data and needs this second query, at driver level
    // 8, for the same open handle. The null environment means the current one.
    if (!SizeQueryAnswered(GetPrinterDriverW(printer.Get(), nullptr, 8, nullptr, 0, &needed))) {
        KV_LOG(1, u"..\\PrinterList:1922 [CPrinterList::GetPrinterDriverDirectly] ",
               u"GetPrinterDriver for Vendor failed in GetPrinterDriverDirectly with error %d.", GetLastError());
        return FALSE;
    }
    if (!IsAcceptableSpoolerBufferSize(needed)) {
        KV_LOG(1, u"..\\PrinterList:1927 [CPrinterList::GetPrinterDriverDirectly] ",
               u"GetPrinterDriver for Vendor in GetPrinterDriverDirectly returned invalid printer info size %d.", needed);
        return FALSE;
    }
    std::unique_ptr<BYTE[]> driverInfo(new (std::nothrow) BYTE[needed]());
    if (!driverInfo) {
        KV_LOG(1, u"..\\PrinterList:1933 [CPrinterList::GetPrinterDriverDirectly] ",
               u"Allocating %u bytes for Vendor in GetPrinterDriverDirectly failed with error.", needed);
        return FALSE;
    }
    if (!GetPrinterDriverW(printer.Get(), nullptr, 8, driverInfo.get(), needed, &needed)) {
        KV_LOG(1, u"..\\PrinterList:1938 [CPrinterList::GetPrinterDriverDirectly] ",
               u"GetPrinterDriver for Vendor failed with error %d.", GetLastError());
        return FALSE;
    }
    const auto* level8 = reinterpret_cast<const DRIVER_INFO_8W*>(driverInfo.get());
    // A driver without a manufacturer name is no failure: vendor stays empty and the result is
    // still TRUE.
    if (level8->pszMfgName != nullptr) vendor = level8->pszMfgName;
    KV_LOG(4, u"..\\PrinterList:1944 [CPrinterList::GetPrinterDriverDirectly] ",
           u"Found driver name '%s' and vendor name '%s' for '%s'.", driver, vendor, name);
    return TRUE;
}

// Compares connection names of the form \\server\printer with the server part case-insensitive and
// the rest exact. \\SRV\Laser equals \\srv\Laser but not \\srv\laser. A null name equals nothing,
// not even another null.
BOOL CPrinterList::IsSamePrinterName(LPCWSTR a, LPCWSTR b) {
    if (a == nullptr || b == nullptr) return FALSE;
    const std::u16string_view first(a);
    const std::u16string_view second(b);
    const auto isConnection = [](std::u16string_view name) { return name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\'; };
    // If either name is a local one, the two must match exactly.
    if (!isConnection(first) || !isConnection(second)) return first == second ? TRUE : FALSE;
    const std::u16string_view restA = first.substr(2);
    const std::u16string_view restB = second.substr(2);
    const size_t slashA = restA.find(u'\\');
    const size_t slashB = restB.find(u'\\');
    // Different positions mean server names of different length: \\ab\P has its slash at 2 after
    // the prefix, \\abc\P at 3.
    if (slashA != slashB) return FALSE;
    // With no printer part on either side the comparison is exact, so \\SRV and \\srv differ here.
    if (slashA == std::u16string_view::npos) return restA == restB ? TRUE : FALSE;
    if (!kv::text::EqualsNoCase(restA.substr(0, slashA), restB.substr(0, slashB))) return FALSE;
    return restA.substr(slashA) == restB.substr(slashB) ? TRUE : FALSE;
}

// Requests the new default printer's properties in advance, if it is in the list and has none
// cached. Does nothing while caching is off.
void CPrinterList::CacheNewDefaultPrinter(LPCWSTR name) {
    KV_LOG(4, u"..\\PrinterList:1966 [CPrinterList::CacheNewDefaultPrinter] ",
           u"Checking cache settings for new default printer.");
    if (name == nullptr) return;
    CPrinterListLock::CScoped hold(m_lock);
    if (!m_settings.CachingEnabled) return;
    std::u16string printer(name);
    CFullConfiguration* configuration = kv::config::GetAppConfiguration();
    // An empty name means the caller does not know the new default, so it is looked up here.
    // m_defaultPrinter is not consulted.
    if (printer.empty()) {
        if (configuration != nullptr) {
            printer = configuration->GetCurrentPrinter();
        } else {
            kv::config::IDefaultPrinterSource* source = kv::config::GetDefaultPrinterSource();
            if (source == nullptr || !source->GetDefaultPrinter(printer)) {
                KV_LOG(1, u"..\\PrinterList:1979 [CPrinterList::CacheNewDefaultPrinter] ",
                       u"Can't read system default printer!");
                return;
            }
        }
    }
    // With a configuration present, DefaultState 0 turns the advance request off; without one the
    // request goes ahead.
    if (configuration != nullptr && configuration->Get(&ConfigurationValues::DefaultState) == 0) return;
    // Searches the map itself instead of calling GetPrinterInfo, because RequestProperties is
    // given the stored record and not a copy.
    for (auto& entry : m_printers) {
        const CPrinterInfo* record = entry.second.Get();
        if (record == nullptr || record->m_name != printer) continue;
        if (record->m_propertiesCached == 0 && !RequestProperties(entry.second))
            KV_LOG(1, u"..\\PrinterList:1990 [CPrinterList::CacheNewDefaultPrinter] ",
                   u"Requesting printer properties failed!");
        // AddPrinterEntry keeps names unique among added printers, so the search ends at the first
        // match, whether or not a request was needed.
        break;
    }
}

void CPrinterList::DefaultPrinterChanged(LPCWSTR oldName, LPCWSTR newName) {
    if (oldName == nullptr || newName == nullptr) return;
    CPrinterListLock::CScoped hold(m_lock);
    KV_LOG(4, u"..\\PrinterList:1999 [CPrinterList::DefaultPrinterChanged] ",
           u"DefaultPrinterChanged Old='%s' New='%s' Current='%s'", oldName, newName, m_defaultPrinter);
    // A printer named in m_defaultPrinter takes precedence in GetDefaultPrinterName, so a change
    // of the system default does not affect this list.
    if (!m_defaultPrinter.empty()) return;
    const LONG oldDefault = GetDefaultPrinterId();
    // An ID of 0 means that the default printer could not be resolved, and then there is nothing
    // to drop.
    if (oldDefault > 0) DropCachedProperties(oldDefault);
    CacheNewDefaultPrinter(newName);
    UpdateRevision();
}
