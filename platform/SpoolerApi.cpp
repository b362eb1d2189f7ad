// The Win32 calls of the spooler stand-in over its model.
#include <cstring>

#include "platform/SpoolerState.h"
#include "platform/spooldocs.h"
#include "platform/text.h"

using namespace kv::platform::spooler;
using namespace kv::platform::spooler::detail;

namespace {

// Lays records out as Windows does: the fixed records first, then the texts and DEVMODEs they point
// to, in the caller's buffer. The fill runs twice: once to measure (no buffer), once to write.
class Packer {
public:
    // The text area starts at the first multiple of 8 after the fixed records. A null base turns
    // the packer into a pure measurer: the cursor moves exactly as in a real write, but nothing is
    // stored and the returned pointers are null.
    Packer(BYTE* base, size_t fixedBytes) : m_base(base), m_cursor(AlignUp(fixedBytes, 8)) {}

    // Appends the text with a terminator and returns its address in the caller's buffer. The
    // cursor moves by (length + 1) characters whether or not a buffer is present, which keeps the
    // measuring and writing runs in step. An empty text still takes one terminator and yields a
    // valid pointer, unlike the empty list in MultiText.
    LPWSTR Text(std::u16string_view text) {
        m_cursor = AlignUp(m_cursor, 2);
        const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
        LPWSTR at = m_base ? reinterpret_cast<LPWSTR>(m_base + m_cursor) : nullptr;
        if (at) {
            std::memcpy(at, text.data(), text.size() * sizeof(WCHAR));
            at[text.size()] = 0;
        }
        m_cursor += bytes;
        return at;
    }
    // A list of texts each with its terminator, and one more terminator; null for an empty list.
    LPWSTR MultiText(const std::vector<std::u16string>& texts) {
        if (texts.empty()) return nullptr;
        std::u16string all;
        for (const auto& t : texts) {
            all += t;
            all.push_back(0);
        }
        // Text adds the closing terminator, so {"a", "bc"} becomes a, 0, b, c, 0, 0.
        return Text(all);
    }
    LPDEVMODEW DevMode(const DEVMODEW& dm) {
        // A dmSize of 0 marks a printer without a default DEVMODE, which ReadDevMode produces for
        // a JSON null. The record then carries a null pointer and no space is reserved.
        if (dm.dmSize == 0) return nullptr;
        m_cursor = AlignUp(m_cursor, 8);
        LPDEVMODEW at = m_base ? reinterpret_cast<LPDEVMODEW>(m_base + m_cursor) : nullptr;
        if (at) {
            DEVMODEW copy = dm;
            // The copy is cut to the public structure: no driver-private bytes follow it in the
            // buffer, so dmDriverExtra has to be 0 or a reader would look for them past the end.
            copy.dmSize = sizeof(DEVMODEW);
            copy.dmDriverExtra = 0;
            std::memcpy(at, &copy, sizeof copy);
        }
        m_cursor += sizeof(DEVMODEW);
        return at;
    }
    size_t Size() const { return m_cursor; }

private:
    // Rounds up to a multiple of a, for example AlignUp(29, 8) = 36 / 8 * 8 = 32; a value already
    // aligned stays as it is.
    static size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }
    BYTE* m_base;
    size_t m_cursor;
};

// Both runs call the same fill, which must make the same Packer calls in the same order each time,
// otherwise the measured size no longer covers what is written. For one PRINTER_INFO_4W of a local
// printer named "Lab" on a 64-bit build, the record takes 24 bytes and the name 8, so 32 are
// needed. The size is reported even when the buffer turns out too small, so a caller can ask first
// with no buffer and then call again.
template <class Record, class Fill>
BOOL PackRecords(size_t count, const Fill& fill, LPBYTE out, DWORD cbBuf, LPDWORD pcbNeeded) {
    Packer measure(nullptr, count * sizeof(Record));
    for (size_t i = 0; i < count; ++i) {
        Record r{};
        fill(i, measure, r);
    }
    // An empty list needs no bytes and therefore succeeds even without a buffer.
    const size_t needed = count == 0 ? 0 : measure.Size();
    if (needed > 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *pcbNeeded = static_cast<DWORD>(needed);
    if (needed > cbBuf || (needed > 0 && !out)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer write(out, count * sizeof(Record));
    for (size_t i = 0; i < count; ++i) {
        // The record is built in a local and copied in afterwards, so the caller's byte buffer
        // need not be aligned for Record. Members the fill leaves alone are zero.
        Record r{};
        fill(i, write, r);
        std::memcpy(out + i * sizeof(Record), &r, sizeof r);
    }
    return TRUE;
}

// Gives "\\\\" plus the server name for a connection and an empty text for a local printer.
std::u16string ServerPrefix(const PrinterSpec& p) { return p.connection ? u"\\\\" + p.server : std::u16string(); }

// Whatever attributes the model holds, a connection is reported as a network printer and not as a
// local one, so both flags agree with p.connection.
DWORD AttributesOf(const PrinterSpec& p) {
    DWORD a = p.attributes;
    if (p.connection) a = (a & ~PRINTER_ATTRIBUTE_LOCAL) | PRINTER_ATTRIBUTE_NETWORK;
    return a;
}

// The first data type in the list counts as the default; a printer without a list gets RAW.
std::u16string DefaultDataType(const PrinterSpec& p) { return p.dataTypes.empty() ? u"RAW" : p.dataTypes.front(); }

// Level 1 has no separate driver or location member, so the description joins name, driver and
// location with commas. Empty parts keep their commas: "Lab" with neither gives "Lab,,".
void FillLevel1(const PrinterSpec& p, Packer& pk, PRINTER_INFO_1W& r) {
    r.Flags = PRINTER_ENUM_ICON8;
    r.pDescription = pk.Text(p.name + u"," + p.driver + u"," + p.location);
    r.pName = pk.Text(p.name);
    r.pComment = pk.Text(p.comment);
}

void FillLevel2(const PrinterSpec& p, Packer& pk, PRINTER_INFO_2W& r) {
    // Null, rather than an empty text, tells the caller that the printer is local.
    r.pServerName = p.connection ? pk.Text(ServerPrefix(p)) : nullptr;
    r.pPrinterName = pk.Text(p.name);
    r.pShareName = pk.Text(p.share);
    r.pPortName = pk.Text(p.port);
    r.pDriverName = pk.Text(p.driver);
    r.pComment = pk.Text(p.comment);
    r.pLocation = pk.Text(p.location);
    r.pDevMode = pk.DevMode(p.devMode);
    r.pSepFile = pk.Text(p.sepFile);
    r.pPrintProcessor = pk.Text(p.printProcessor);
    r.pDatatype = pk.Text(DefaultDataType(p));
    r.pParameters = pk.Text(p.parameters);
    r.pSecurityDescriptor = nullptr;
    r.Attributes = AttributesOf(p);
    r.Priority = p.priority;
    r.DefaultPriority = 0;
    r.StartTime = 0;
    r.UntilTime = 0;
    r.Status = p.status;
    r.cJobs = p.jobs;
    r.AveragePPM = 0;
}

void FillLevel4(const PrinterSpec& p, Packer& pk, PRINTER_INFO_4W& r) {
    r.pPrinterName = pk.Text(p.name);
    r.pServerName = p.connection ? pk.Text(ServerPrefix(p)) : nullptr;
    r.Attributes = AttributesOf(p);
}

template <class Record, class FillOne>
BOOL PackPrinters(const std::vector<const PrinterSpec*>& list, const FillOne& one, LPBYTE out, DWORD cbBuf,
                  LPDWORD pcbNeeded) {
    return PackRecords<Record>(
        list.size(), [&](size_t i, Packer& pk, Record& r) { one(*list[i], pk, r); }, out, cbBuf, pcbNeeded);
}

// Maps the level to its record type and fill function. An unsupported level fails before anything
// is measured, so *pcbNeeded keeps the 0 that the callers stored.
BOOL PackPrinterLevel(DWORD level, const std::vector<const PrinterSpec*>& list, LPBYTE out, DWORD cbBuf,
                      LPDWORD pcbNeeded) {
    switch (level) {
        case 1: return PackPrinters<PRINTER_INFO_1W>(list, FillLevel1, out, cbBuf, pcbNeeded);
        case 2: return PackPrinters<PRINTER_INFO_2W>(list, FillLevel2, out, cbBuf, pcbNeeded);
        case 4: return PackPrinters<PRINTER_INFO_4W>(list, FillLevel4, out, cbBuf, pcbNeeded);
        default: SetLastError(ERROR_INVALID_LEVEL); return FALSE;
    }
}

// "\\\\server" alone (no printer part): the server's name, else empty.
std::u16string_view ServerOnly(std::u16string_view name) {
    // Two backslashes and at least one more character are required. "\\\\srv" gives "srv", while
    // "Lab" and "\\\\srv\\Lab" both give an empty view. The result points into the caller's text.
    if (name.size() < 3 || name[0] != u'\\' || name[1] != u'\\') return {};
    const auto rest = name.substr(2);
    if (rest.find(u'\\') != std::u16string_view::npos) return {};
    return rest;
}

// A server exists here exactly when some connection in the model names it; the comparison ignores
// case. The caller holds the state's lock.
bool IsKnownServer(State& s, std::u16string_view server) {
    for (const Printer& p : s.model.printers)
        if (p.spec.connection && kv::text::EqualsNoCase(p.spec.server, server)) return true;
    return false;
}

// Shared end of both open calls, run with the lock held. A null or empty name, or a bare known
// server name, opens a handle with printer serial 0. PrinterOfHandle refuses such a handle, so
// GetPrinterW and GetPrinterDriverW report ERROR_INVALID_HANDLE for it.
BOOL OpenCommon(State& s, LPCWSTR name, HANDLE* phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    *phPrinter = nullptr;
    // The handle remembers the generation in which it was opened, which is how PrinterOfHandle
    // later recognizes a stale one. A missing or zero access request becomes PRINTER_ACCESS_USE.
    OpenHandle entry{0, s.generation, pDefault && pDefault->DesiredAccess ? pDefault->DesiredAccess
                                                                           : PRINTER_ACCESS_USE};
    const std::u16string_view wanted = name ? std::u16string_view(name) : std::u16string_view();
    if (!wanted.empty()) {
        const auto server = ServerOnly(wanted);
        if (!server.empty()) {
            if (!IsKnownServer(s, server)) {
                SetLastError(ERROR_INVALID_PRINTER_NAME);
                return FALSE;
            }
        } else {
            Printer* p = FindPrinterLocked(s, wanted);
            if (!p) {
                SetLastError(ERROR_INVALID_PRINTER_NAME);
                return FALSE;
            }
            // A requested data type has to be one of the printer's own, compared without case. No
            // handle has been entered yet, so this failure leaves nothing to undo.
            if (pDefault && pDefault->pDatatype) {
                bool known = false;
                for (const auto& t : p->spec.dataTypes) known = known || kv::text::EqualsNoCase(t, pDefault->pDatatype);
                if (!known) {
                    SetLastError(ERROR_INVALID_DATATYPE);
                    return FALSE;
                }
            }
            // The serial is stored rather than a pointer to the printer, so a printer deleted
            // while open is found missing instead of being reached through a dangling pointer.
            entry.printerSerial = p->serial;
        }
    }
    // The counter only moves forward here, in steps of 8, so a closed handle's value is not handed
    // out to the next open.
    const UINT_PTR value = (s.nextHandle += 8);
    s.handles[value] = entry;
    *phPrinter = reinterpret_cast<HANDLE>(value);
    return TRUE;
}

// The members come as separate references because the driver records of levels 2, 6 and 8 are
// unrelated types that share these fields only by name.
void FillDriverCommon(const DriverSpec& d, Packer& pk, DWORD& version, LPWSTR& name, LPWSTR& env, LPWSTR& path,
                      LPWSTR& data, LPWSTR& config) {
    version = d.version;
    name = pk.Text(d.name);
    env = pk.Text(kEnvironment);
    path = pk.Text(d.driverPath);
    data = pk.Text(d.dataFile);
    config = pk.Text(d.configFile);
}

// Also fills the part of a level 8 record that has the same member names as level 6; the caller
// adds the rest.
template <class Record>
void FillDriver6(const DriverSpec& d, Packer& pk, Record& r) {
    FillDriverCommon(d, pk, r.cVersion, r.pName, r.pEnvironment, r.pDriverPath, r.pDataFile, r.pConfigFile);
    r.pHelpFile = pk.Text(d.helpFile);
    r.pDependentFiles = pk.MultiText(d.dependentFiles);
    r.pMonitorName = pk.Text(d.monitor);
    r.pDefaultDataType = pk.Text(d.defaultDataType);
    r.pszzPreviousNames = pk.MultiText(d.previousNames);
    r.ftDriverDate = d.driverDate;
    r.dwlDriverVersion = d.driverVersion;
    r.pszMfgName = pk.Text(d.manufacturer);
    r.pszOEMUrl = pk.Text(u"");
    r.pszHardwareID = pk.Text(d.hardwareId);
    r.pszProvider = pk.Text(d.provider);
}

}  // namespace

BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // BeginCall comes before the argument checks, so when it refuses the call the output values
    // are still untouched.
    if (!BeginCall(s, Call::EnumPrinters)) return FALSE;
    if (!pcbNeeded || !pcReturned || (!pPrinterEnum && cbBuf > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcbNeeded = 0;
    *pcReturned = 0;
    // These pointers refer to the model's own printers and stay usable because the lock is held
    // until the records have been packed.
    std::vector<const PrinterSpec*> list;
    // As on Windows, the name only counts with PRINTER_ENUM_NAME; otherwise this machine is listed.
    const std::u16string_view name =
        (Flags & PRINTER_ENUM_NAME) && Name ? std::u16string_view(Name) : std::u16string_view();
    if (name.empty()) {
        for (const Printer& p : s.model.printers) {
            const bool wanted = p.spec.connection ? (Flags & PRINTER_ENUM_CONNECTIONS) : (Flags & PRINTER_ENUM_LOCAL);
            if (wanted) list.push_back(&p.spec);
        }
    } else {
        // With a name, the local and connection flags no longer matter: the result is the
        // connections to that server. A name that is not a bare server, such as "\\\\srv\\Lab",
        // gives ERROR_INVALID_NAME, and an unknown server gives RPC_S_SERVER_UNAVAILABLE.
        const auto server = ServerOnly(name);
        if (server.empty() || !IsKnownServer(s, server)) {
            SetLastError(server.empty() ? ERROR_INVALID_NAME : RPC_S_SERVER_UNAVAILABLE);
            return FALSE;
        }
        for (const Printer& p : s.model.printers)
            if (p.spec.connection && kv::text::EqualsNoCase(p.spec.server, server)) list.push_back(&p.spec);
    }
    // The count is stored only after packing succeeded, so a sizing call sees the needed bytes and
    // a count of 0.
    if (!PackPrinterLevel(Level, list, pPrinterEnum, cbBuf, pcbNeeded)) return FALSE;
    *pcReturned = static_cast<DWORD>(list.size());
    return TRUE;
}

BOOL OpenPrinterW(LPWSTR pPrinterName, HANDLE* phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // Cleared before BeginCall can refuse, so a failed open leaves a null handle behind.
    if (phPrinter) *phPrinter = nullptr;
    if (!BeginCall(s, Call::OpenPrinter)) return FALSE;
    if (!phPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return OpenCommon(s, pPrinterName, phPrinter, pDefault);
}

BOOL OpenPrinter2W(LPCWSTR pPrinterName, HANDLE* phPrinter, LPPRINTER_DEFAULTSW pDefault,
                   PRINTER_OPTIONSW* pOptions) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (phPrinter) *phPrinter = nullptr;
    if (!BeginCall(s, Call::OpenPrinter2)) return FALSE;
    if (!phPrinter || (pOptions && pOptions->cbSize < sizeof(PRINTER_OPTIONSW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The stand-in keeps no client-side cache, so PRINTER_OPTION_NO_CACHE changes nothing here.
    return OpenCommon(s, pPrinterName, phPrinter, pDefault);
}

BOOL ClosePrinter(HANDLE hPrinter) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    const auto it = s.handles.find(reinterpret_cast<UINT_PTR>(hPrinter));
    const bool known = it != s.handles.end();
    // Must be worked out before the erase below, which invalidates the iterator.
    const bool current = known && it->second.generation == s.generation;
    if (known) s.handles.erase(it);  // a close always gives the handle back
    // A document left open on the handle is aborted, never presented as printed.
    if (known) AbortDocumentOfHandle(reinterpret_cast<UINT_PTR>(hPrinter));
    // The handle is already gone at this point, so a refusal here does not keep it open. A handle
    // from an earlier generation is likewise removed but still reported as invalid.
    if (!BeginCall(s, Call::ClosePrinter)) return FALSE;
    if (!current) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    // Runs before the lock is taken, so the action itself is not executed under this function's
    // guard.
    RunCallAction(Call::GetPrinter);
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!BeginCall(s, Call::GetPrinter)) return FALSE;
    if (!pcbNeeded || (!pPrinter && cbBuf > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcbNeeded = 0;
    Printer* p = PrinterOfHandle(s, hPrinter);
    if (!p) return FALSE;
    return PackPrinterLevel(Level, {&p->spec}, pPrinter, cbBuf, pcbNeeded);
}

// Finds the driver through the printer's driver name and packs a single record. The checks run in
// the order handle, environment, driver, level, so a wrong level on a printer with an unknown
// driver reports the driver.
BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded) {
    RunCallAction(Call::GetPrinterDriver);
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!BeginCall(s, Call::GetPrinterDriver)) return FALSE;
    if (!pcbNeeded || (!pDriverInfo && cbBuf > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcbNeeded = 0;
    Printer* p = PrinterOfHandle(s, hPrinter);
    if (!p) return FALSE;
    // A null environment means the one this machine supports; another name for it is accepted in
    // any case.
    if (pEnvironment && !kv::text::EqualsNoCase(pEnvironment, kEnvironment)) {
        SetLastError(ERROR_INVALID_ENVIRONMENT);
        return FALSE;
    }
    const DriverSpec* d = FindDriverLocked(s, p->spec.driver);
    if (!d) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    switch (Level) {
        case 2:
            return PackRecords<DRIVER_INFO_2W>(
                1,
                [&](size_t, Packer& pk, DRIVER_INFO_2W& r) {
                    FillDriverCommon(*d, pk, r.cVersion, r.pName, r.pEnvironment, r.pDriverPath, r.pDataFile,
                                     r.pConfigFile);
                },
                pDriverInfo, cbBuf, pcbNeeded);
        case 6:
            return PackRecords<DRIVER_INFO_6W>(
                1, [&](size_t, Packer& pk, DRIVER_INFO_6W& r) { FillDriver6(*d, pk, r); }, pDriverInfo, cbBuf,
                pcbNeeded);
        case 8:
            return PackRecords<DRIVER_INFO_8W>(
                1,
                [&](size_t, Packer& pk, DRIVER_INFO_8W& r) {
                    FillDriver6(*d, pk, r);
                    r.pszPrintProcessor = pk.Text(d->printProcessor);
                    r.pszVendorSetup = pk.Text(u"");
                    r.pszzColorProfiles = nullptr;
                    r.pszInfPath = pk.Text(d->infPath);
                    r.dwPrinterDriverAttributes = d->driverAttributes;
                    r.pszzCoreDriverDependencies = nullptr;
                    r.ftMinInboxDriverVerDate = FILETIME{};
                    r.dwlMinInboxDriverVerVersion = 0;
                },
                pDriverInfo, cbBuf, pcbNeeded);
        default:
            SetLastError(ERROR_INVALID_LEVEL);
            return FALSE;
    }
}


namespace kv::platform::spooler::detail {

// Turns a handle into its printer, or sets the last error and returns null, so callers just return
// FALSE. An unknown handle, one from an earlier generation and one without a printer all give the
// same error. *access is written only on success, and access may be null.
Printer* PrinterOfHandle(State& s, HANDLE h, ACCESS_MASK* access) {
    auto it = s.handles.find(reinterpret_cast<UINT_PTR>(h));
    if (it == s.handles.end() || it->second.generation != s.generation || it->second.printerSerial == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Printer* p = FindPrinterBySerial(s, it->second.printerSerial);
    if (!p) SetLastError(ERROR_INVALID_PRINTER_NAME);  // deleted while open
    if (p != nullptr && access != nullptr) *access = it->second.access;
    return p;
}

}  // namespace kv::platform::spooler::detail
