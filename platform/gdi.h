#pragma once
// Printer device capabilities and printer device contexts of the stand-in, with Win32 names and
// semantics. Everything is answered from the driver entry of the spooler model (printers.json):
// its bins, papers (sizes and printable areas), resolutions, duplex, colour and languages.
//
// DeviceCapabilitiesW(device, port, capability, output, devmode): the count of entries for a list
// capability (writing them to output when it is not null), or the answer for DC_DUPLEX and
// DC_COLORDEVICE; -1 with ERROR_INVALID_PRINTER_NAME for a null or unknown printer (or a printer
// whose driver is missing), -1 with RPC_S_SERVER_UNAVAILABLE while the spooler is stopped, -1 with
// ERROR_NOT_SUPPORTED for a capability this stand-in does not model. The port is not used (as with
// most drivers). Output layouts are the Windows ones: DC_PAPERS and DC_BINS 16-bit numbers,
// DC_PAPERSIZE POINTs in 0.1 mm, DC_PAPERNAMES 64-character names, DC_BINNAMES 24-character names,
// DC_ENUMRESOLUTIONS pairs of LONGs, DC_PERSONALITY 32-character names; a name that fills its width
// carries no terminator.
//
// CreateDCW(driver, device, port, devmode): a device context of the printer `device`, set up for the
// DEVMODE's paper (dmPaperSize when it names one of the driver's papers, else the driver's first
// paper), resolution (dmPrintQuality / dmYResolution when positive, else the driver's first
// resolution, else 300 dpi) and colour (a colour device prints in colour unless the DEVMODE carries
// DM_COLOR with DMCOLOR_MONOCHROME). Null on failure with the last error set. GetDeviceCaps answers
// LOGPIXELSX/Y, HORZRES/VERTRES (the printable area in pixels), PHYSICALOFFSETX/Y (the printable
// area's top left in pixels), PHYSICALWIDTH/HEIGHT, NUMCOLORS (2 mono, -1 colour), PLANES (1),
// BITSPIXEL (1 mono, 24 colour) and TECHNOLOGY (DT_RASPRINTER); 0 for anything else or a bad handle.
// ExtEscape answers QUERYESCSUPPORT for POSTSCRIPT_PASSTHROUGH (supported when the driver lists a
// language containing "PostScript"); every other escape is unsupported (0).
#include <functional>
#include <string_view>

#include "platform/devmode.h"
#include "platform/types.h"

// DeviceCapabilitiesW capabilities.
constexpr WORD DC_FIELDS = 1;
constexpr WORD DC_PAPERS = 2;
constexpr WORD DC_PAPERSIZE = 3;
constexpr WORD DC_BINS = 6;
constexpr WORD DC_DUPLEX = 7;
constexpr WORD DC_BINNAMES = 12;
constexpr WORD DC_ENUMRESOLUTIONS = 13;
constexpr WORD DC_PAPERNAMES = 16;
constexpr WORD DC_PERSONALITY = 25;
constexpr WORD DC_COLORDEVICE = 32;

// GetDeviceCaps indexes.
constexpr int TECHNOLOGY = 2;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;
constexpr int DT_RASPRINTER = 2;

// Escapes.
constexpr int QUERYESCSUPPORT = 8;
constexpr int GETTECHNOLOGY = 20;
constexpr int POSTSCRIPT_PASSTHROUGH = 4115;


int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput, const DEVMODEW* pDevMode);
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW* pdm);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);
// cjInput/lpInData: for QUERYESCSUPPORT a 32-bit escape number. Returns > 0 when supported.
int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData);

namespace kv::platform::gdi {

// What a test makes the stand-in's drivers do (tests/interface/gdi.h).

// Replaces the answer of DeviceCapabilitiesW, as a driver that misreports would: called before the
// model is consulted; when it returns true, `result` is the call's result (and it may have written
// `output`). Null removes the hook.
using CapabilityHook =
    std::function<bool(std::u16string_view device, WORD capability, LPWSTR output, int& result)>;
// Answers ExtEscape as a driver with escapes of its own would: called before the model is
// consulted; when it returns true, `result` is the call's result (and it may have written up to
// outputBytes of `output`). Null removes the hook.
using EscapeHook = std::function<bool(std::u16string_view device, int escape, const void* input, int inputBytes,
                                      int outputBytes, void* output, int& result)>;
// Makes CreateDCW fail (ERROR_INVALID_PARAMETER) whenever the predicate says so, as a driver that
// cannot render a paper does. Null removes it.
using CreateDCFailure = std::function<bool(std::u16string_view device, const DEVMODEW* devMode)>;
}  // namespace kv::platform::gdi
