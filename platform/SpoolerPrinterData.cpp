// The printer's default DEVMODE (SetPrinterW level 8) and its data values in the spooler stand-in.
#include <algorithm>
#include <cstring>

#include "platform/SpoolerState.h"
#include "platform/modules.h"
#include "platform/prntvpt.h"
#include "platform/text.h"

using namespace kv::platform::spooler;
using namespace kv::platform::spooler::detail;

namespace {

constexpr DWORD kMaxDriverExtra = 0xFFFF;
// The limit is inclusive: SetPrinterDataW accepts 65536 bytes and refuses 65537 with
// ERROR_INVALID_PARAMETER.
constexpr DWORD kMaxDataBytes = 64 * 1024;

// With the lock held: the printer of a handle that may change it, or null with the error.
Printer* ChangeablePrinter(State& s, HANDLE handle, DWORD& error) {
    ACCESS_MASK access = 0;
    Printer* p = PrinterOfHandle(s, handle, &access);
    if (p == nullptr) {
        // Carried out through the parameter because the callers report it differently: SetPrinterW
        // puts it back as the last error, the data functions return it.
        error = GetLastError();
        return nullptr;
    }
    // A handle can name an existing printer and still be refused here, when it was opened without
    // the administer right.
    if ((access & PRINTER_ACCESS_ADMINISTER) == 0) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return p;
}

// The result points into printerData, so it holds only until an entry is added or erased. Names
// match without regard to case.
PrinterSpec::DataValue* FindValue(PrinterSpec& p, std::u16string_view name) {
    for (auto& v : p.printerData)
        if (kv::text::EqualsNoCase(v.name, name)) return &v;
    return nullptr;
}

// An injected failure of this value name, else ERROR_SUCCESS.
DWORD InjectedFailure(const State& s, LPCWSTR name) {
    // The keys are upper-cased, so the name is too before the lookup; it must not be null, which
    // the callers check first.
    const auto it = s.printerDataFailures.find(kv::text::ToUpper(name));
    return it == s.printerDataFailures.end() ? ERROR_SUCCESS : it->second;
}

// Found where the system's code finds the spooler's functions, next to the others of "Winspool.drv".
const kv::platform::SystemModuleRegistrar g_winspoolPrinterData(
    u"Winspool.drv", {{"SetPrinterW", kv::platform::ToFarProc(&SetPrinterW)},
                      {"SetPrinterDataW", kv::platform::ToFarProc(&SetPrinterDataW)},
                      {"DeletePrinterDataW", kv::platform::ToFarProc(&DeletePrinterDataW)},
                      {"GetPrinterDataW", kv::platform::ToFarProc(&GetPrinterDataW)}});

}  // namespace

BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // Must come before the printer is looked up: BeginCall may apply an edited printers.json,
    // which replaces the model's printers and would leave an earlier pointer dangling.
    if (!BeginCall(s, Call::SetPrinter)) return FALSE;
    DWORD error = ERROR_SUCCESS;
    Printer* p = ChangeablePrinter(s, hPrinter, error);
    if (p == nullptr) {
        SetLastError(error);
        return FALSE;
    }
    if (Level != 8 || Command != 0 || pPrinter == nullptr) {
        // A wrong level is reported ahead of a bad command or a null buffer.
        SetLastError(Level != 8 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* info = reinterpret_cast<const PRINTER_INFO_8W*>(pPrinter);
    const DEVMODEW* dm = info->pDevMode;
    // The size must match exactly, since the whole structure is copied below and dmSize also
    // locates the driver's bytes behind it.
    if (dm == nullptr || dm->dmSize != sizeof(DEVMODEW) || dm->dmDriverExtra > kMaxDriverExtra) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    p->spec.devMode = *dm;
    // The driver's bytes are kept apart in driverExtra, so the stored structure claims none: with
    // dmDriverExtra 1032, it holds 0 and driverExtra holds 1032 bytes.
    p->spec.devMode.dmDriverExtra = 0;
    const auto* extra = reinterpret_cast<const BYTE*>(dm) + dm->dmSize;
    p->spec.driverExtra.assign(extra, extra + dm->dmDriverExtra);
    // Change notifications skip their comparison while this number stands still, so a new DEVMODE
    // would go unreported without it.
    ++s.changeSerial;
    return TRUE;
}

DWORD SetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!BeginCall(s, Call::SetPrinterData)) return GetLastError();
    DWORD error = ERROR_SUCCESS;
    Printer* p = ChangeablePrinter(s, hPrinter, error);
    if (p == nullptr) return error;
    if (pValueName == nullptr || pValueName[0] == 0 || cbData > kMaxDataBytes || (pData == nullptr && cbData != 0))
        return ERROR_INVALID_PARAMETER;
    // Checked before the model is touched, so an injected failure leaves the old value and
    // changeSerial as they were.
    if (const DWORD injected = InjectedFailure(s, pValueName); injected != ERROR_SUCCESS) return injected;
    PrinterSpec::DataValue* value = FindValue(p->spec, pValueName);
    if (value == nullptr) {
        // The type and data are placeholders, filled in below for new and existing values alike.
        // An existing value keeps the spelling of its first name.
        p->spec.printerData.push_back(PrinterSpec::DataValue{pValueName, 0, {}});
        value = &p->spec.printerData.back();
    }
    value->type = Type;
    value->data.assign(pData, pData + cbData);
    ++s.changeSerial;
    return ERROR_SUCCESS;
}

DWORD DeletePrinterDataW(HANDLE hPrinter, LPCWSTR pValueName) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!BeginCall(s, Call::DeletePrinterData)) return GetLastError();
    DWORD error = ERROR_SUCCESS;
    Printer* p = ChangeablePrinter(s, hPrinter, error);
    if (p == nullptr) return error;
    if (pValueName == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD injected = InjectedFailure(s, pValueName); injected != ERROR_SUCCESS) return injected;
    auto& values = p->spec.printerData;
    // An iterator is needed for the erase, hence no FindValue here.
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const PrinterSpec::DataValue& v) { return kv::text::EqualsNoCase(v.name, pValueName); });
    if (it == values.end()) return ERROR_FILE_NOT_FOUND;
    values.erase(it);
    ++s.changeSerial;
    return ERROR_SUCCESS;
}

DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!BeginCall(s, Call::GetPrinterData)) return GetLastError();
    // Reading needs no administer right, so ChangeablePrinter is bypassed.
    Printer* p = PrinterOfHandle(s, hPrinter);
    if (p == nullptr) return GetLastError();
    if (pValueName == nullptr || pcbNeeded == nullptr || (pData == nullptr && nSize != 0)) return ERROR_INVALID_PARAMETER;
    const PrinterSpec::DataValue* value = FindValue(p->spec, pValueName);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    *pcbNeeded = static_cast<DWORD>(value->data.size());
    if (pType != nullptr) *pType = value->type;
    // Size and type are already handed out, so a caller can ask first: for 10 bytes of data, nSize
    // 0 with a null buffer gives ERROR_MORE_DATA and 10 in pcbNeeded. An empty value succeeds at
    // once.
    if (nSize < value->data.size()) return ERROR_MORE_DATA;
    // For an empty value pData may be null, which memcpy does not allow even for zero bytes.
    if (!value->data.empty()) std::memcpy(pData, value->data.data(), value->data.size());
    return ERROR_SUCCESS;
}

namespace kv::platform::spooler {

std::vector<BYTE> DefaultDriverExtra(const DriverSpec& driver) {
    if (driver.virtualPrinter) {
        // The virtual printer driver's job options: an empty record of the current size, with the
        // driver's mark at its end.
        std::vector<BYTE> extra(1032, 0);
        std::memcpy(extra.data(), "KVEX", 4);
        const DWORD size = 527;
        std::memcpy(extra.data() + 4, &size, sizeof size);
        // The mark starts at byte 1024 of 1032 and takes four bytes; the last four stay zero.
        std::memcpy(extra.data() + extra.size() - 8, "KVPD", 4);
        return extra;
    }
    return kv::platform::printticket::DefaultDriverExtraOf(driver);
}

}  // namespace kv::platform::spooler
