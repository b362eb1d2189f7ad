// DocumentPropertiesW of the spooler stand-in, where a driver can crash (a test's switch).
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/SpoolerState.h"
#include "platform/docproperties.h"
#include "platform/modules.h"
#include "platform/msgbox.h"
#include "platform/seh.h"
#include "platform/text.h"

using namespace kv::platform::spooler;
using namespace kv::platform::spooler::detail;

namespace kv::platform::spooler::detail {

DocumentPropertiesSwitches& DocumentPropertiesState() {
    static auto* switches = new DocumentPropertiesSwitches;  // outlives static destructors that may still print
    return *switches;
}

}  // namespace kv::platform::spooler::detail

namespace {

// The members of a DEVMODE that an input buffer can set, with the dmFields bit that names each.
struct MergedField {
    DWORD bit;
    std::size_t offset;
    std::size_t size;
};
constexpr MergedField kMergedFields[] = {
    {DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation), sizeof(SHORT)},
    {DM_PAPERSIZE, offsetof(DEVMODEW, dmPaperSize), sizeof(SHORT)},
    {DM_PAPERLENGTH, offsetof(DEVMODEW, dmPaperLength), sizeof(SHORT)},
    {DM_PAPERWIDTH, offsetof(DEVMODEW, dmPaperWidth), sizeof(SHORT)},
    {DM_SCALE, offsetof(DEVMODEW, dmScale), sizeof(SHORT)},
    {DM_COPIES, offsetof(DEVMODEW, dmCopies), sizeof(SHORT)},
    {DM_DEFAULTSOURCE, offsetof(DEVMODEW, dmDefaultSource), sizeof(SHORT)},
    {DM_PRINTQUALITY, offsetof(DEVMODEW, dmPrintQuality), sizeof(SHORT)},
    {DM_COLOR, offsetof(DEVMODEW, dmColor), sizeof(SHORT)},
    {DM_DUPLEX, offsetof(DEVMODEW, dmDuplex), sizeof(SHORT)},
    {DM_YRESOLUTION, offsetof(DEVMODEW, dmYResolution), sizeof(SHORT)},
    {DM_TTOPTION, offsetof(DEVMODEW, dmTTOption), sizeof(SHORT)},
    {DM_COLLATE, offsetof(DEVMODEW, dmCollate), sizeof(SHORT)},
    {DM_FORMNAME, offsetof(DEVMODEW, dmFormName), sizeof(DEVMODEW::dmFormName)},
    {DM_NUP, offsetof(DEVMODEW, dmNup), sizeof(DWORD)},
    {DM_MEDIATYPE, offsetof(DEVMODEW, dmMediaType), sizeof(DWORD)},
};

// Only the members that lie wholly inside the input's dmSize are read: an older, shorter DEVMODE
// has no more.
void Merge(DEVMODEW& target, const DEVMODEW& input) {
    const std::size_t inputSize = std::min<std::size_t>(input.dmSize, sizeof(DEVMODEW));
    auto* to = reinterpret_cast<BYTE*>(&target);
    const auto* from = reinterpret_cast<const BYTE*>(&input);
    for (const MergedField& field : kMergedFields) {
        if ((input.dmFields & field.bit) == 0 || field.offset + field.size > inputSize) continue;
        std::memcpy(to + field.offset, from + field.offset, field.size);
        target.dmFields |= field.bit;
    }
    if ((target.dmFields & DM_FORMNAME) != 0) target.dmFormName[CCHFORMNAME - 1] = 0;
}

// With the spooler's lock held: the printer that hPrinter (or, for a null handle, the name) means.
const Printer* FindTarget(State& state, HANDLE hPrinter, LPCWSTR deviceName) {
    if (hPrinter == nullptr) {
        const Printer* p = deviceName ? FindPrinterLocked(state, deviceName) : nullptr;
        if (p == nullptr) SetLastError(ERROR_INVALID_PRINTER_NAME);
        return p;
    }
    auto it = state.handles.find(reinterpret_cast<UINT_PTR>(hPrinter));
    if (it == state.handles.end() || it->second.generation != state.generation || it->second.printerSerial == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const Printer* p = FindPrinterBySerial(state, it->second.printerSerial);
    if (p == nullptr) SetLastError(ERROR_INVALID_PRINTER_NAME);  // deleted while open
    return p;
}

}  // namespace

namespace {
// Found where the system's code finds the spooler's functions, next to the others of "Winspool.drv".
const kv::platform::SystemModuleRegistrar g_winspoolDocumentProperties(
    u"Winspool.drv", {{"DocumentPropertiesW", kv::platform::ToFarProc(&DocumentPropertiesW)}});
}  // namespace

LONG DocumentPropertiesW(HWND /*hWnd*/, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode) {
    {
        std::lock_guard<std::mutex> guard(DocumentPropertiesState().lock);
        ++DocumentPropertiesState().calls;
    }
    DEVMODEW current{};
    std::vector<BYTE> extra;  // the private part behind the public 220 bytes
    std::u16string driver;
    {
        State& state = GetState();
        std::lock_guard guard(state.lock);
        EnsureLoaded(state);
        if (!state.running) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return -1;
        }
        const Printer* printer = FindTarget(state, hPrinter, pDeviceName);
        if (printer == nullptr) return -1;
        current = printer->spec.devMode.dmSize != 0 ? printer->spec.devMode : DefaultDevMode(printer->spec.name);
        current.dmSize = sizeof(DEVMODEW);
        if (!printer->spec.driverExtra.empty()) {
            extra = printer->spec.driverExtra;
        } else if (const DriverSpec* d = FindDriverLocked(state, printer->spec.driver)) {
            extra = DefaultDriverExtra(*d);
        }
        current.dmDriverExtra = static_cast<WORD>(extra.size());
        driver = printer->spec.driver;
    }
    DWORD crashCode = 0;
    {
        std::lock_guard<std::mutex> guard(DocumentPropertiesState().lock);
        auto it = DocumentPropertiesState().crashCodeByDriver.find(kv::text::ToUpper(driver));
        if (it != DocumentPropertiesState().crashCodeByDriver.end()) crashCode = it->second;
    }
    if (crashCode != 0) throw kv::platform::StructuredException{crashCode};

    if (fMode == 0) return static_cast<LONG>(current.dmSize + current.dmDriverExtra);
    if ((fMode & DM_IN_BUFFER) != 0) {
        if (pDevModeInput == nullptr || pDevModeInput->dmSize < offsetof(DEVMODEW, dmOrientation)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        Merge(current, *pDevModeInput);
        // The driver takes back its own private part, when the input carries one of its size.
        if (pDevModeInput->dmSize == sizeof(DEVMODEW) && pDevModeInput->dmDriverExtra == extra.size() && !extra.empty())
            std::memcpy(extra.data(), reinterpret_cast<const BYTE*>(pDevModeInput) + sizeof(DEVMODEW), extra.size());
    }
    if ((fMode & DM_OUT_BUFFER) != 0) {
        if (pDevModeOutput == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        std::memcpy(pDevModeOutput, &current, sizeof(DEVMODEW));
        if (!extra.empty()) std::memcpy(reinterpret_cast<BYTE*>(pDevModeOutput) + sizeof(DEVMODEW), extra.data(), extra.size());
    }
    return IDOK;
}
