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
// hWnd is not used. Tests make a driver crash inside the call (tests/interface/docproperties.h).
#include "platform/devmode.h"
#include "platform/spooler.h"

LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode);
