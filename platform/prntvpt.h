#pragma once
// The system PrintTicket library "prntvpt.dll" of the stand-in: a built-in module with the Win32
// PrintTicket entry points, behind which each printer's driver (printers.json, docs/printers-json.md)
// answers as a Print Schema provider. Documents are UTF-8 XML in the public Print Schema: the
// framework namespace ".../printschemaframework" (prefix psf), the keywords ".../printschemakeywords"
// (psk), XML Schema (xsd) and its instance namespace (xsi); a driver's private keywords are declared
// under the prefix its finishing description names (ns0000 by default). Names are QNames: a reader
// resolves their prefixes through the document's declarations, so another prefix for the same
// namespace is the same name.
//
// Callers find the entry points with LoadLibraryW(u"prntvpt.dll") and GetProcAddress; the
// declarations below give their types. Tests hide the library or one entry point with
// the controls of tests/interface/modules.h and inject failures through the test
// controls of tests/interface/prntvpt.h.
#include <string>
#include <string_view>
#include <vector>

#include "platform/devmode.h"
#include "platform/oleauto.h"
#include "platform/spooler.h"
#include "platform/types.h"

KV_DECLARE_HANDLE(HPTPROVIDER);

enum EPrintTicketScope { kPTPageScope = 0, kPTDocumentScope = 1, kPTJobScope = 2 };
enum EDefaultDevmodeType { kUserDefaultDevmode = 0, kPrinterDefaultDevmode = 1 };

constexpr HRESULT S_PT_NO_CONFLICT = 0x00040001;
constexpr HRESULT S_PT_CONFLICT_RESOLVED = 0x00040002;
constexpr HRESULT E_PRINTTICKET_FORMAT = static_cast<HRESULT>(0x80040003u);
constexpr HRESULT E_PRINTCAPABILITIES_FORMAT = static_cast<HRESULT>(0x80040004u);
constexpr HRESULT E_DELTA_PRINTTICKET_FORMAT = static_cast<HRESULT>(0x80040005u);

// The printer must exist and have a known driver; version 1 only (E_INVALIDARG otherwise). An
// unknown printer gives HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME), a printer whose driver is
// not described HRESULT_FROM_WIN32(ERROR_UNKNOWN_PRINTER_DRIVER). The provider keeps the driver as it
// was when opened.
HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider);
HRESULT PTCloseProvider(HPTPROVIDER provider);
// Writes the printer's PrintCapabilities document to `capabilities` (a driver that names a
// PrintCapabilities file gives that file's bytes). The optional ticket is read for its validity
// only (the capabilities of the stand-in's drivers do not depend on the settings). Out error text:
// null, or a text for an invalid ticket (E_PRINTTICKET_FORMAT), freed with SysFreeString.
HRESULT PTGetPrintCapabilities(HPTPROVIDER provider, IStream* printTicket, IStream* capabilities,
                               BSTR* errorMessage);
// Writes the job-scope PrintTicket of a DEVMODE (its public part, and the driver's private part when
// the driver keeps one). The size must cover dmSize + dmDriverExtra; a DEVMODE of another size or
// with a dmSize below the public part's 220 bytes gives E_INVALIDARG.
HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER provider, ULONG devModeSize, PDEVMODEW devMode,
                                      EPrintTicketScope scope, IStream* printTicket);
// The printer's user default (or printer default) DEVMODE with the ticket's settings applied, in a
// block the caller frees with PTReleaseMemory. Settings the driver does not offer are left as the
// base DEVMODE has them.
HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER provider, IStream* printTicket, EDefaultDevmodeType baseType,
                                      EPrintTicketScope scope, ULONG* devModeSize, PDEVMODEW* devMode,
                                      BSTR* errorMessage);
// The base ticket with the delta's settings, made viable against the driver's capabilities:
// S_PT_NO_CONFLICT, or S_PT_CONFLICT_RESOLVED when a setting the driver does not offer (an unknown
// feature or option, a parameter out of its range or too long) was dropped or replaced by the base
// ticket's. A null delta validates the base alone. Invalid XML: E_PRINTTICKET_FORMAT (base) or
// E_DELTA_PRINTTICKET_FORMAT (delta) with an error text.
HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* baseTicket, IStream* deltaTicket,
                                      EPrintTicketScope scope, IStream* resultTicket, BSTR* errorMessage);
HRESULT PTReleaseMemory(LPVOID buffer);

// The entry point types, as callers cast GetProcAddress's result.
using PFN_PTOpenProvider = HRESULT (*)(LPCWSTR, DWORD, HPTPROVIDER*);
using PFN_PTCloseProvider = HRESULT (*)(HPTPROVIDER);
using PFN_PTGetPrintCapabilities = HRESULT (*)(HPTPROVIDER, IStream*, IStream*, BSTR*);
using PFN_PTConvertDevModeToPrintTicket = HRESULT (*)(HPTPROVIDER, ULONG, PDEVMODEW, EPrintTicketScope, IStream*);
using PFN_PTConvertPrintTicketToDevMode = HRESULT (*)(HPTPROVIDER, IStream*, EDefaultDevmodeType,
                                                      EPrintTicketScope, ULONG*, PDEVMODEW*, BSTR*);
using PFN_PTMergeAndValidatePrintTicket = HRESULT (*)(HPTPROVIDER, IStream*, IStream*, EPrintTicketScope,
                                                      IStream*, BSTR*);
using PFN_PTReleaseMemory = HRESULT (*)(LPVOID);

namespace kv::platform::printticket {

// The namespaces of the public Print Schema.
inline constexpr std::string_view kFrameworkNamespace =
    "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr std::string_view kKeywordsNamespace =
    "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr std::string_view kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";

// The calls a test can make fail (tests/interface/prntvpt.h).
enum class Call { OpenProvider, GetPrintCapabilities, ConvertDevModeToPrintTicket, ConvertPrintTicketToDevMode,
                  MergeAndValidatePrintTicket, Count_ };

// The private part of the DEVMODE that the stand-in's drivers with finishing features keep behind
// the public 220 bytes: the chosen finishing options and secure-print values. Its content in a
// fresh DEVMODE of the driver (empty for a driver without finishing features).
std::vector<BYTE> DefaultDriverExtraOf(const spooler::DriverSpec& driver);

}  // namespace kv::platform::printticket
