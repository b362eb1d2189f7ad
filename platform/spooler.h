#pragma once
// The print spooler of the stand-in, with Win32 names, structure layouts and error codes.
//
// One in-memory model of printers and drivers, guarded by one lock, is loaded on first use from
// "printers.json" in the state folder (format: docs/printers-json.md); the file is watched, and a
// changed file is applied at the next call as printers added, removed, renamed and changed. Buffers that a call fills follow
// the Windows rules: the records come first, the texts and DEVMODEs they point to are packed behind
// them in the same caller buffer; a buffer that is too small gives FALSE, ERROR_INSUFFICIENT_BUFFER and
// the needed size. While the spooler service is stopped (tests stop it: tests/interface/spooler.h)
// every call fails with RPC_S_SERVER_UNAVAILABLE, and handles opened before the stop are no longer valid.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devmode.h"
#include "platform/errors.h"
#include "platform/types.h"

// ---- enumeration flags ----
constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001;
constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;
constexpr DWORD PRINTER_ENUM_FAVORITE = 0x00000004;
constexpr DWORD PRINTER_ENUM_NAME = 0x00000008;
constexpr DWORD PRINTER_ENUM_REMOTE = 0x00000010;
constexpr DWORD PRINTER_ENUM_SHARED = 0x00000020;
constexpr DWORD PRINTER_ENUM_NETWORK = 0x00000040;
constexpr DWORD PRINTER_ENUM_ICON8 = 0x00800000;

// ---- printer attributes ----
constexpr DWORD PRINTER_ATTRIBUTE_QUEUED = 0x00000001;
constexpr DWORD PRINTER_ATTRIBUTE_DIRECT = 0x00000002;
constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x00000004;
constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x00000008;
constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
constexpr DWORD PRINTER_ATTRIBUTE_HIDDEN = 0x00000020;
constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_DEVQ = 0x00000080;
constexpr DWORD PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS = 0x00000100;
constexpr DWORD PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST = 0x00000200;
constexpr DWORD PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x00000400;
constexpr DWORD PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x00000800;
constexpr DWORD PRINTER_ATTRIBUTE_RAW_ONLY = 0x00001000;
constexpr DWORD PRINTER_ATTRIBUTE_PUBLISHED = 0x00002000;

// ---- printer status bits ----
constexpr DWORD PRINTER_STATUS_PAUSED = 0x00000001;
constexpr DWORD PRINTER_STATUS_ERROR = 0x00000002;
constexpr DWORD PRINTER_STATUS_PENDING_DELETION = 0x00000004;
constexpr DWORD PRINTER_STATUS_PAPER_JAM = 0x00000008;
constexpr DWORD PRINTER_STATUS_PAPER_OUT = 0x00000010;
constexpr DWORD PRINTER_STATUS_MANUAL_FEED = 0x00000020;
constexpr DWORD PRINTER_STATUS_PAPER_PROBLEM = 0x00000040;
constexpr DWORD PRINTER_STATUS_OFFLINE = 0x00000080;
constexpr DWORD PRINTER_STATUS_IO_ACTIVE = 0x00000100;
constexpr DWORD PRINTER_STATUS_BUSY = 0x00000200;
constexpr DWORD PRINTER_STATUS_PRINTING = 0x00000400;
constexpr DWORD PRINTER_STATUS_OUTPUT_BIN_FULL = 0x00000800;
constexpr DWORD PRINTER_STATUS_NOT_AVAILABLE = 0x00001000;
constexpr DWORD PRINTER_STATUS_WAITING = 0x00002000;
constexpr DWORD PRINTER_STATUS_PROCESSING = 0x00004000;
constexpr DWORD PRINTER_STATUS_INITIALIZING = 0x00008000;
constexpr DWORD PRINTER_STATUS_WARMING_UP = 0x00010000;
constexpr DWORD PRINTER_STATUS_TONER_LOW = 0x00020000;
constexpr DWORD PRINTER_STATUS_NO_TONER = 0x00040000;
constexpr DWORD PRINTER_STATUS_PAGE_PUNT = 0x00080000;
constexpr DWORD PRINTER_STATUS_USER_INTERVENTION = 0x00100000;
constexpr DWORD PRINTER_STATUS_OUT_OF_MEMORY = 0x00200000;
constexpr DWORD PRINTER_STATUS_DOOR_OPEN = 0x00400000;
constexpr DWORD PRINTER_STATUS_SERVER_UNKNOWN = 0x00800000;
constexpr DWORD PRINTER_STATUS_POWER_SAVE = 0x01000000;

// ---- access rights ----
constexpr DWORD SERVER_ACCESS_ADMINISTER = 0x00000001;
constexpr DWORD SERVER_ACCESS_ENUMERATE = 0x00000002;
constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x00000004;
constexpr DWORD PRINTER_ACCESS_USE = 0x00000008;
constexpr DWORD PRINTER_ALL_ACCESS = 0x000F000C;
constexpr DWORD PRINTER_READ = 0x00020008;
constexpr DWORD PRINTER_WRITE = 0x00020008;
constexpr DWORD PRINTER_EXECUTE = 0x00020008;

constexpr DWORD PRINTER_OPTION_NO_CACHE = 0x1;
constexpr DWORD PRINTER_OPTION_CACHE = 0x2;
constexpr DWORD PRINTER_OPTION_CLIENT_CHANGE = 0x4;

// ---- records ----
struct PRINTER_INFO_1W {
    DWORD Flags;
    LPWSTR pDescription;
    LPWSTR pName;
    LPWSTR pComment;
};

struct PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    LPDEVMODEW pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};

struct PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD Attributes;
};

// The printer's default DEVMODE (SetPrinterW level 8).
struct PRINTER_INFO_8W {
    LPDEVMODEW pDevMode;
};

struct PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPDEVMODEW pDevMode;
    ACCESS_MASK DesiredAccess;
};
using LPPRINTER_DEFAULTSW = PRINTER_DEFAULTSW*;

struct PRINTER_OPTIONSW {
    UINT cbSize;
    DWORD dwFlags;
};
static_assert(sizeof(PRINTER_OPTIONSW) == 8);

struct DRIVER_INFO_2W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
};

struct DRIVER_INFO_6W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;  // multi-string
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
    LPWSTR pszzPreviousNames;  // multi-string
    FILETIME ftDriverDate;
    ULONGLONG dwlDriverVersion;
    LPWSTR pszMfgName;
    LPWSTR pszOEMUrl;
    LPWSTR pszHardwareID;
    LPWSTR pszProvider;
};

struct DRIVER_INFO_8W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
    LPWSTR pszzPreviousNames;
    FILETIME ftDriverDate;
    ULONGLONG dwlDriverVersion;
    LPWSTR pszMfgName;
    LPWSTR pszOEMUrl;
    LPWSTR pszHardwareID;
    LPWSTR pszProvider;
    LPWSTR pszPrintProcessor;
    LPWSTR pszVendorSetup;
    LPWSTR pszzColorProfiles;
    LPWSTR pszInfPath;
    DWORD dwPrinterDriverAttributes;
    LPWSTR pszzCoreDriverDependencies;
    FILETIME ftMinInboxDriverVerDate;
    ULONGLONG dwlMinInboxDriverVerVersion;
};

// Driver versions (DRIVER_INFO_*::cVersion): 3 for the classic user-mode drivers, 4 for the
// class drivers that take XPS data.
constexpr DWORD DRIVER_VERSION_3 = 3;
constexpr DWORD DRIVER_VERSION_4 = 4;

// ---- calls ----
// Name counts only with PRINTER_ENUM_NAME (as on Windows): then "\\server" enumerates the printers
// the model lists for that server (its connections' server); otherwise, and for a null or empty
// Name, this machine is enumerated. Levels 1, 2 and 4. cbBuf is the caller's buffer size.
BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned);
// Level 8 only, command 0: stores the DEVMODE (its public 220 bytes and its dmDriverExtra private
// bytes, at most 64 KiB) as the printer's default. Needs a handle opened with
// PRINTER_ACCESS_ADMINISTER (else ERROR_ACCESS_DENIED); a DEVMODE whose dmSize is not 220 gives
// ERROR_INVALID_PARAMETER.
BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// The printer's data values (the driver's settings), names without regard to case, at most 64 KiB a
// value. Results are Win32 error codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a value that is not
// there, ERROR_ACCESS_DENIED for a set or delete through a handle without PRINTER_ACCESS_ADMINISTER,
// ERROR_MORE_DATA (with the size in *pcbNeeded) for a buffer too small.
DWORD SetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
DWORD DeletePrinterDataW(HANDLE hPrinter, LPCWSTR pValueName);
DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded);
// Printer names are matched without regard to case; a null name opens the local print server.
BOOL OpenPrinterW(LPWSTR pPrinterName, HANDLE* phPrinter, LPPRINTER_DEFAULTSW pDefault);
BOOL OpenPrinter2W(LPCWSTR pPrinterName, HANDLE* phPrinter, LPPRINTER_DEFAULTSW pDefault,
                   PRINTER_OPTIONSW* pOptions);
BOOL ClosePrinter(HANDLE hPrinter);
// Levels 1, 2 and 4 of the printer the handle names.
BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
// Levels 2, 6 and 8 of the printer's driver. pEnvironment null means this machine's environment.
BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded);
// The user's default printer is the name before the first comma of the value "Device" of HKCU
// "Software\Microsoft\Windows NT\CurrentVersion\Windows" (which the profile entry "windows"/"device"
// also reads); printers.json's defaultPrinter is written there whenever the file is read.
// *pcchBuffer in characters, terminator included, both ways. No default printer: ERROR_FILE_NOT_FOUND.
BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer);
// Writes "Name,winspool,Ne00:" for a printer of the model (the model's spelling of its name). A null or
// empty name keeps a default that names a printer of the model, else makes the first printer the default. An unknown name, or no
// printer at all: ERROR_INVALID_PRINTER_NAME.
BOOL SetDefaultPrinterW(LPCWSTR pszPrinter);

// ---- the model ----
namespace kv::platform::spooler {

// The environment this stand-in reports for drivers.
inline constexpr std::u16string_view kEnvironment = u"Windows x64";

struct PaperSpec {
    SHORT id = 0;              // DMPAPER_* number (9 = A4, 1 = Letter)
    std::u16string name;       // form name, at most 63 characters
    LONG width = 0;            // in 0.1 mm
    LONG length = 0;           // in 0.1 mm
    RECT printable{};          // printable area in 0.1 mm from the sheet's top left corner
};

struct BinSpec {
    SHORT id = 0;              // DMBIN_* number or a driver's own number from 256 on
    std::u16string name;       // at most 23 characters
};

struct ResolutionSpec {
    LONG x = 0;                // dots per inch
    LONG y = 0;
};

// Finishing features a driver offers as Print Schema features ("finishing" in printers.json). Names
// are QNames with the keywords prefix "psk" or the driver's private prefix.
struct FinishingOptionSpec {
    std::u16string name;      // e.g. "psk:StapleTopLeft" or "ns0000:Corner"
    DWORD sheetCapacity = 0;  // staple options: the psk:SheetCapacity scored property (0: not stated)
    DWORD angle = 0;          // staple options: the psk:Angle scored property (0: not stated)
};
struct FinishingFeatureSpec {
    std::u16string feature;  // the feature's QName; empty: not offered
    std::vector<FinishingOptionSpec> options;
    size_t defaultOption = 0;  // index into options
};
struct GutterSpec {
    std::u16string parameter;  // the gutter parameter's QName; empty: no gutter
    LONG minimum = 0;          // microns
    LONG maximum = 0;
    LONG defaultValue = 0;
};
struct NUpSpec {
    std::u16string feature;              // empty: no N-up
    std::vector<DWORD> pagesPerSheet;    // the options, in order
    size_t defaultPages = 0;             // index into pagesPerSheet
    std::u16string directionFeature;     // nested presentation direction; empty: none
    std::vector<std::u16string> directions;
    size_t defaultDirection = 0;
};
struct SecurePrintSpec {
    std::vector<std::u16string> parameters;  // string parameters that carry the secure-print value
    DWORD maxLength = 256;                   // characters a value may have
};
struct FinishingSpec {
    std::u16string namespacePrefix = u"ns0000";  // the prefix of the driver's private keywords
    std::u16string namespaceUri;                  // empty: the stand-in's default for the driver
    FinishingFeatureSpec staple;
    FinishingFeatureSpec holePunch;
    FinishingFeatureSpec binding;
    GutterSpec gutter;
    NUpSpec nup;
    SecurePrintSpec securePrint;
    // True when the driver offers any finishing feature (its DEVMODE then has a private part).
    bool Any() const {
        return !staple.feature.empty() || !holePunch.feature.empty() || !binding.feature.empty() ||
               !gutter.parameter.empty() || !nup.feature.empty() || !securePrint.parameters.empty();
    }
};

struct DriverSpec {
    std::u16string name;
    std::u16string manufacturer;
    std::u16string hardwareId;
    std::u16string provider;
    std::u16string driverPath;
    std::u16string dataFile;
    std::u16string configFile;
    std::u16string helpFile;
    std::u16string monitor;
    std::u16string defaultDataType;
    std::u16string printProcessor = u"winprint";
    std::u16string infPath;
    std::vector<std::u16string> dependentFiles;
    std::vector<std::u16string> previousNames;
    DWORD version = DRIVER_VERSION_3;
    ULONGLONG driverVersion = 0;  // the four 16-bit parts of the file version
    FILETIME driverDate{};
    DWORD driverAttributes = 0;
    // Device capabilities, for the capability queries.
    std::vector<BinSpec> bins;
    std::vector<PaperSpec> papers;
    std::vector<ResolutionSpec> resolutions;
    bool duplex = false;
    bool color = false;
    std::vector<std::u16string> languages;  // printer languages, e.g. "PCL5", "PostScript"
    // The product's own virtual printer driver: its DEVMODE's private part is the job-options record
    // ("KVEX" block, 1032 bytes ending in "KVPD").
    bool virtualPrinter = false;
    // The PrintTicket provider of the driver (platform/prntvpt.h).
    FinishingSpec finishing;
    std::u16string printCapabilitiesFile;  // a PrintCapabilities document given in place of the generated one
};

struct PrinterSpec {
    std::u16string name;       // a local name, or "\\server\printer" for a connection
    std::u16string server;     // connections: the print server (without backslashes)
    std::u16string share;      // share name; for a connection the printer's name on its server
    std::u16string port;
    std::u16string driver;
    std::u16string comment;
    std::u16string location;
    std::u16string printProcessor = u"winprint";
    std::u16string sepFile;
    std::u16string parameters;
    std::vector<std::u16string> dataTypes{u"RAW"};  // the first is the default data type
    DWORD attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
    bool connection = false;   // a per-user printer connection (enumerated with PRINTER_ENUM_CONNECTIONS)
    DWORD status = 0;          // PRINTER_STATUS_* bits
    DWORD priority = 1;
    DWORD jobs = 0;
    DEVMODEW devMode{};        // the printer's default DEVMODE; dmSize 0 = the printer has none
    std::vector<BYTE> driverExtra;  // its private part; empty: the driver's default private part
    struct DataValue {
        std::u16string name;  // as it was set
        DWORD type = 0;       // REG_DWORD, REG_BINARY, REG_SZ, ...
        std::vector<BYTE> data;
    };
    std::vector<DataValue> printerData;  // the printer's data values, in the order they were first set
};

// The calls that are counted and that tests can make fail (tests/interface/spooler.h).
enum class Call {
    EnumPrinters,
    OpenPrinter,
    OpenPrinter2,
    ClosePrinter,
    GetPrinter,
    GetPrinterDriver,
    GetDefaultPrinter,
    SetDefaultPrinter,
    // A failing FindNextPrinterChangeNotification leaves its handle signalled, as on Windows.
    FindNextPrinterChangeNotification,
    SetPrinter,
    SetPrinterData,
    DeletePrinterData,
    GetPrinterData,
    Count_
};

// A DEVMODE with the stand-in's defaults for a printer of this name: portrait, A4, one copy.
DEVMODEW DefaultDevMode(std::u16string_view printerName);
// The private part of a fresh DEVMODE of this driver: the finishing choices of a driver with
// finishing features (platform/prntvpt.h), the job-options record of the virtual printer driver,
// else nothing.
std::vector<BYTE> DefaultDriverExtra(const DriverSpec& driver);
// The printer or driver of this name (matched without regard to case), as the model holds it now.
std::optional<PrinterSpec> FindPrinter(std::u16string_view name);
std::optional<DriverSpec> FindDriver(std::u16string_view name);
bool IsServiceRunning();

// The spooler library is the built-in system module "Winspool.drv"; tests model an older system
// without OpenPrinter2W by hiding that entry point (tests/interface/modules.h).

}  // namespace kv::platform::spooler
