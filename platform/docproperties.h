#pragma once
// DocumentPropertiesW of the spooler stand-in: the printer driver's DEVMODE service.
//   fMode 0             the size in bytes of the printer's DEVMODE (dmSize + dmDriverExtra)
//   DM_OUT_BUFFER       writes the printer's current DEVMODE to pDevModeOutput (which must hold that
//                       size), merged with pDevModeInput first when DM_IN_BUFFER is set
//   DM_IN_BUFFER        the members of pDevModeInput named by its dmFields (within its dmSize) replace
//                       the printer's values; without DM_OUT_BUFFER nothing is written
//   DM_IN_PROMPT        there is no user interface: taken as a dialog the user confirmed unchanged
// Returns the size for fMode 0, else IDOK (1); a negative value on failure with the last error:
// ERROR_INVALID_HANDLE (a handle that names no open printer; a null handle opens pDeviceName),
// ERROR_INVALID_PRINTER_NAME, ERROR_INVALID_PARAMETER (a buffer the mode needs is null, or an input
// DEVMODE whose dmSize is below the fields' start), RPC_S_SERVER_UNAVAILABLE (spooler stopped).
// The current DEVMODE is the printer's own (PrinterSpec::devMode), else DefaultDevMode(name).
// hWnd is not used.
#include <string_view>

#include "platform/devmode.h"
#include "platform/spooler.h"

LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode);

namespace kv::platform::spooler {

// Makes the driver of printers using `driverName` crash inside DocumentPropertiesW: the call throws
// kv::platform::StructuredException{exceptionCode} (platform/seh.h) as a driver's access violation
// would be raised on Windows. Driver names are matched without regard to case; code 0 stops the
// crashes of that driver. ResetDocumentPropertiesForTesting clears every switch and the call count.
void CrashDriverInDocumentPropertiesForTesting(std::u16string_view driverName, DWORD exceptionCode);
void ResetDocumentPropertiesForTesting();
// Calls of DocumentPropertiesW since the last reset.
unsigned DocumentPropertiesCallCount();

}  // namespace kv::platform::spooler
