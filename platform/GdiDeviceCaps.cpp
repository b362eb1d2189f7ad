// Printer device capabilities and device contexts, answered from the spooler model's driver entries.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/GdiInternal.h"
#include "platform/SpoolerState.h"
#include "platform/errors.h"
#include "platform/gdi.h"

namespace {

using kv::platform::spooler::DriverSpec;
using kv::platform::spooler::PaperSpec;

using kv::platform::gdi::detail::DeviceContext;
using kv::platform::gdi::detail::Gdi;

// The driver of a printer, copied out of the spooler model under its lock. Sets the last error when
// there is none.
std::optional<DriverSpec> DriverOf(LPCWSTR device) {
    // An empty name is an error here and does not select a default printer.
    if (device == nullptr || *device == 0) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return std::nullopt;
    }
    auto& s = kv::platform::spooler::detail::GetState();
    // Held until return, because the printer and driver pointers below point into the model.
    // Returning the driver by value lets callers use it after the lock is gone.
    std::lock_guard guard(s.lock);
    kv::platform::spooler::detail::EnsureLoaded(s);
    if (!s.running) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return std::nullopt;
    }
    const auto* printer = kv::platform::spooler::detail::FindPrinterLocked(s, device);
    // A printer whose driver is not in the model is reported just like an unknown printer.
    const DriverSpec* driver = printer ? kv::platform::spooler::detail::FindDriverLocked(s, printer->spec.driver) : nullptr;
    if (driver == nullptr) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return std::nullopt;
    }
    return *driver;
}

// Copies a name into a fixed-width slot: cut to the width, zero-padded, no terminator when full.
void PutName(WCHAR* slot, size_t width, std::u16string_view name) {
    const size_t n = std::min(width, name.size());
    // Clears the whole slot first, so the units after a short name do not keep what the caller's
    // buffer held.
    std::fill(slot, slot + width, u'\0');
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), slot);
}

// Searches for a case-sensitive substring, so a language named "PostScript Level 3" counts. An
// empty language list gives false.
bool SpeaksPostScript(const DriverSpec& driver) {
    return std::any_of(driver.languages.begin(), driver.languages.end(),
                       [](const std::u16string& l) { return l.find(u"PostScript") != std::u16string::npos; });
}

}  // namespace

// Answers one capability query, from the hook if it takes the call and from the printer's driver
// otherwise. List queries return the entry count and fill pOutput when it is not null. No buffer
// size is passed, so callers ask once with null, allocate for that count and call again. Failure
// is -1 with the last error set.
int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR /*pPort*/, WORD fwCapability, LPWSTR pOutput,
                        const DEVMODEW* /*pDevMode*/) {
    {
        // Copied under the lock and called after releasing it, so the hook does not run with the
        // lock held. It goes before the printer lookup and can therefore answer for a device the
        // spooler does not know; a null name reaches it as an empty view.
        kv::platform::gdi::CapabilityHook hook;
        {
            std::lock_guard guard(Gdi().lock);
            hook = Gdi().capabilityHook;
        }
        int result = 0;
        if (hook && hook(pDevice ? std::u16string_view(pDevice) : std::u16string_view(), fwCapability, pOutput, result))
            return result;
    }
    const std::optional<DriverSpec> driver = DriverOf(pDevice);
    if (!driver) return -1;
    switch (fwCapability) {
    case DC_PAPERS:
        if (pOutput != nullptr) {
            // The LPWSTR parameter is a plain buffer whose element type depends on the capability.
            // Here it holds one WORD per paper.
            auto* out = reinterpret_cast<WORD*>(pOutput);
            for (size_t i = 0; i < driver->papers.size(); ++i) out[i] = static_cast<WORD>(driver->papers[i].id);
        }
        return static_cast<int>(driver->papers.size());
    case DC_PAPERSIZE:
        if (pOutput != nullptr) {
            // Sizes are in tenths of a millimetre. The three paper queries go through the same
            // list in the same order, so index i means the same paper in all of them.
            auto* out = reinterpret_cast<POINT*>(pOutput);
            for (size_t i = 0; i < driver->papers.size(); ++i) {
                out[i].x = driver->papers[i].width;
                out[i].y = driver->papers[i].length;
            }
        }
        return static_cast<int>(driver->papers.size());
    case DC_PAPERNAMES:
        // Slots are 64 units wide and the offset counts WCHARs, so the third name starts at unit
        // 128. A name that fills its slot has no terminator.
        if (pOutput != nullptr)
            for (size_t i = 0; i < driver->papers.size(); ++i) PutName(pOutput + i * 64, 64, driver->papers[i].name);
        return static_cast<int>(driver->papers.size());
    case DC_BINS:
        if (pOutput != nullptr) {
            auto* out = reinterpret_cast<WORD*>(pOutput);
            for (size_t i = 0; i < driver->bins.size(); ++i) out[i] = static_cast<WORD>(driver->bins[i].id);
        }
        return static_cast<int>(driver->bins.size());
    case DC_BINNAMES:
        if (pOutput != nullptr)
            for (size_t i = 0; i < driver->bins.size(); ++i) PutName(pOutput + i * 24, 24, driver->bins[i].name);
        return static_cast<int>(driver->bins.size());
    case DC_ENUMRESOLUTIONS:
        if (pOutput != nullptr) {
            auto* out = reinterpret_cast<LONG*>(pOutput);
            for (size_t i = 0; i < driver->resolutions.size(); ++i) {
                // Two LONGs per resolution, x then y, so the buffer needs twice as many elements
                // as the returned count.
                out[2 * i] = driver->resolutions[i].x;
                out[2 * i + 1] = driver->resolutions[i].y;
            }
        }
        return static_cast<int>(driver->resolutions.size());
    case DC_PERSONALITY:
        if (pOutput != nullptr)
            for (size_t i = 0; i < driver->languages.size(); ++i) PutName(pOutput + i * 32, 32, driver->languages[i]);
        return static_cast<int>(driver->languages.size());
    case DC_DUPLEX:
        return driver->duplex ? 1 : 0;
    case DC_COLORDEVICE:
        return driver->color ? 1 : 0;
    default:
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
}

// Resolves the printer's driver, merges its defaults with the caller's DEVMODE into a
// DeviceContext and stores that under a new handle. The context keeps its own copies, so later
// changes to the spooler model do not affect it.
HDC CreateDCW(LPCWSTR /*pwszDriver*/, LPCWSTR pwszDevice, LPCWSTR /*pszPort*/, const DEVMODEW* pdm) {
    const std::optional<DriverSpec> driver = DriverOf(pwszDevice);
    if (!driver) return nullptr;
    kv::platform::gdi::CreateDCFailure failure;
    {
        std::lock_guard guard(Gdi().lock);
        failure = Gdi().createDCFailure;
    }
    if (failure && failure(pwszDevice, pdm)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DeviceContext dc;
    // Resolution is settled in three steps: the driver's first entry, then positive values from
    // the DEVMODE, then 300 for an axis that is still not positive. Negative dmPrintQuality values
    // are the DMRES quality codes, not dots per inch, and must not be taken as such.
    if (!driver->resolutions.empty()) {
        dc.dpiX = driver->resolutions.front().x;
        dc.dpiY = driver->resolutions.front().y;
    }
    if (pdm != nullptr && pdm->dmPrintQuality > 0) dc.dpiX = pdm->dmPrintQuality;
    if (pdm != nullptr && pdm->dmYResolution > 0) dc.dpiY = pdm->dmYResolution;
    if (dc.dpiX <= 0) dc.dpiX = 300;
    if (dc.dpiY <= 0) dc.dpiY = 300;
    const PaperSpec* paper = nullptr;
    if (pdm != nullptr)
        for (const PaperSpec& p : driver->papers)
            if (p.id == pdm->dmPaperSize) paper = &p;
    // An unknown paper id, or no DEVMODE, falls back to the driver's first paper. The pointer
    // refers to the local driver copy, so the paper is copied into the context before this
    // function returns.
    if (paper == nullptr && !driver->papers.empty()) paper = &driver->papers.front();
    if (paper != nullptr) {
        dc.paper = *paper;
    } else {  // a driver without papers: an A4 sheet printable to its edges
        dc.paper.id = 9;
        dc.paper.width = 2100;
        dc.paper.length = 2970;
    }
    const RECT& r = dc.paper.printable;
    // An all-zero rectangle means that no margins were given, so the full sheet becomes printable.
    // Without this, HORZRES and VERTRES would be 0.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)
        dc.paper.printable = RECT{0, 0, dc.paper.width, dc.paper.length};
    // The caller can switch colour off but not on: a monochrome driver stays monochrome, and
    // dmColor counts just when dmFields has DM_COLOR set.
    dc.color = driver->color && !(pdm != nullptr && (pdm->dmFields & DM_COLOR) && pdm->dmColor == DMCOLOR_MONOCHROME);
    dc.postScript = SpeaksPostScript(*driver);
    dc.device = pwszDevice;
    // Taken once the context is complete, so other threads cannot find a half-filled one. The
    // spooler lock was released in DriverOf, so the two are not held together.
    std::lock_guard guard(Gdi().lock);
    const UINT_PTR handle = Gdi().nextContext++;
    Gdi().contexts.emplace(handle, dc);
    return reinterpret_cast<HDC>(handle);
}

// Erasing the map entry is the whole cleanup. A second delete of the same handle finds nothing and
// fails with ERROR_INVALID_HANDLE.
BOOL DeleteDC(HDC hdc) {
    std::lock_guard guard(Gdi().lock);
    if (Gdi().contexts.erase(reinterpret_cast<UINT_PTR>(hdc)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace {
// 0.1 mm to pixels at `dpi`, rounded down as a driver's integer arithmetic does.
LONG ToPixels(LONG tenthsMm, LONG dpi) { return static_cast<LONG>(static_cast<long long>(tenthsMm) * dpi / 254); }
}  // namespace

// Computes the value from the stored context under the lock, which keeps the reference into the
// map valid. An unknown handle and an unsupported index both give 0.
int GetDeviceCaps(HDC hdc, int index) {
    std::lock_guard guard(Gdi().lock);
    const auto it = Gdi().contexts.find(reinterpret_cast<UINT_PTR>(hdc));
    if (it == Gdi().contexts.end()) return 0;
    const DeviceContext& dc = it->second;
    const RECT& area = dc.paper.printable;
    switch (index) {
    case TECHNOLOGY: return DT_RASPRINTER;
    case LOGPIXELSX: return dc.dpiX;
    case LOGPIXELSY: return dc.dpiY;
    // Width of the printable area, not of the sheet; PHYSICALWIDTH covers the sheet and
    // PHYSICALOFFSETX the left margin.
    case HORZRES: return ToPixels(area.right - area.left, dc.dpiX);
    case VERTRES: return ToPixels(area.bottom - area.top, dc.dpiY);
    case PHYSICALOFFSETX: return ToPixels(area.left, dc.dpiX);
    case PHYSICALOFFSETY: return ToPixels(area.top, dc.dpiY);
    // A sheet 2100 tenths wide at 600 dpi gives 2100 * 600 / 254 = 4960, with the fraction
    // dropped.
    case PHYSICALWIDTH: return ToPixels(dc.paper.width, dc.dpiX);
    case PHYSICALHEIGHT: return ToPixels(dc.paper.length, dc.dpiY);
    // Windows reports -1 colours for devices deeper than 8 bits per pixel, which matches the 24
    // bits returned below.
    case NUMCOLORS: return dc.color ? -1 : 2;
    case PLANES: return 1;
    case BITSPIXEL: return dc.color ? 24 : 1;
    default: return 0;
    }
}

// Offers the escape to the hook, then answers QUERYESCSUPPORT itself. Other escapes that the hook
// declines return 0, meaning not supported.
int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
    std::unique_lock guard(Gdi().lock);
    const auto it = Gdi().contexts.find(reinterpret_cast<UINT_PTR>(hdc));
    if (it == Gdi().contexts.end()) return 0;
    if (kv::platform::gdi::EscapeHook hook = Gdi().escapeHook) {
        // Copied while the lock is held, because the context may be deleted once it is released.
        const std::u16string device = it->second.device;
        guard.unlock();  // the hook may call into the stand-in itself
        int result = 0;
        if (hook(device, iEscape, lpInData, cjInput, cjOutput, lpOutData, result)) return result;
        guard.lock();
    }
    // Looks the handle up again because the lock may have been released above, and the old
    // iterator is unusable if the context was deleted meanwhile.
    const auto again = Gdi().contexts.find(reinterpret_cast<UINT_PTR>(hdc));
    if (again == Gdi().contexts.end()) return 0;
    if (iEscape != QUERYESCSUPPORT || lpInData == nullptr || cjInput < static_cast<int>(sizeof(DWORD))) return 0;
    DWORD asked = 0;
    // Copies the bytes because the input is a char pointer with no promise of DWORD alignment.
    std::memcpy(&asked, lpInData, sizeof asked);
    return asked == POSTSCRIPT_PASSTHROUGH && again->second.postScript ? 1 : 0;
}

namespace kv::platform::gdi::detail {

// Holds the state shared by the functions above, created on first use, which C++ makes
// thread-safe. That covers construction alone: take its lock before touching the contexts, hooks
// or handle counter.
GdiState& Gdi() {
    static GdiState state;
    return state;
}

}  // namespace kv::platform::gdi::detail
