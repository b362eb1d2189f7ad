#pragma once
// Documents and jobs of the spooler stand-in, with Win32 names, layouts and error codes.
//
// A document is started on an open printer handle (StartDocPrinterW), written (WritePrinter), and
// ended (EndDocPrinter) or aborted (AbortPrinter; closing the handle with the document still open
// aborts it too). Its bytes go straight into a data file in <StateDir()>/spool/ as they are
// written, never held in memory, so a job of any size costs only the caller's block. Next to the
// data file lies a small metadata file (format in docs/spool-files.md):
//     job-<id>.data   the bytes of the document, exactly as written
//     job-<id>.json   {"job", "printer", "document", "dataType", "owner", "notifyName",
//                      "submittedBy", "size", "pages", "status"}
// "status" is "spooling" while the document is open, "completed" after EndDocPrinter, "aborted"
// after AbortPrinter or a close without EndDocPrinter: an aborted document is never shown as printed.
// "submittedBy" is the account the calling thread ran as at StartDocPrinterW (the impersonated
// user while the thread impersonates), "owner" the job's user name, which SetJobW can change.
#include "platform/spooler.h"

struct DOC_INFO_1W {
    LPWSTR pDocName;
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
};

struct JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    LPWSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
};

struct JOB_INFO_2W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pNotifyName;
    LPWSTR pDatatype;
    LPWSTR pPrintProcessor;
    LPWSTR pParameters;
    LPWSTR pDriverName;
    LPDEVMODEW pDevMode;
    LPWSTR pStatus;
    void* pSecurityDescriptor;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size;
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
};

constexpr DWORD JOB_POSITION_UNSPECIFIED = 0;
constexpr DWORD JOB_CONTROL_PAUSE = 1;
constexpr DWORD JOB_CONTROL_RESUME = 2;
constexpr DWORD JOB_CONTROL_CANCEL = 3;
constexpr DWORD JOB_CONTROL_RESTART = 4;
constexpr DWORD JOB_CONTROL_DELETE = 5;
constexpr DWORD JOB_STATUS_PAUSED = 0x1;
constexpr DWORD JOB_STATUS_ERROR = 0x2;
constexpr DWORD JOB_STATUS_DELETING = 0x4;
constexpr DWORD JOB_STATUS_SPOOLING = 0x8;
constexpr DWORD JOB_STATUS_PRINTED = 0x80;
constexpr DWORD JOB_STATUS_DELETED = 0x100;

// Level 1 only. A null data type takes the printer's default. A data type the printer does not list
// gives ERROR_INVALID_DATATYPE, except "XPS_PASS", which a printer with a version-4 driver always
// takes. pOutputFile is not supported (ERROR_NOT_SUPPORTED). A handle that already has a document
// open gives ERROR_INVALID_PRINTER_STATE. Returns the job ID, 0 on failure.
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL StartPagePrinter(HANDLE hPrinter);
BOOL EndPagePrinter(HANDLE hPrinter);
// Appends to the open document. Without one: ERROR_SPL_NO_STARTDOC. A job cancelled through SetJobW
// gives ERROR_PRINT_CANCELLED. *pcWritten is the count actually written, which a test can make
// smaller than cbBuf (a short write that still returns TRUE).
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL EndDocPrinter(HANDLE hPrinter);
BOOL AbortPrinter(HANDLE hPrinter);
// Levels 1 and 2 of a job of this printer (open or finished in this process).
BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
// Level 0 with JOB_CONTROL_CANCEL / JOB_CONTROL_DELETE cancels the job; levels 1 and 2 with command
// 0 set the user name (owner), document name, notify name (level 2), priority and position.
BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);

namespace kv::platform::spooler {

// The calls of documents that tests can make fail (tests/interface/spooldocs.h).
enum class DocCall { StartDoc, StartPage, Write, EndPage, EndDoc, Abort, GetJob, SetJob, Count_ };

namespace detail {
// Called by ClosePrinter with the spooler lock held: a document still open on the handle is aborted.
void AbortDocumentOfHandle(UINT_PTR handle);
}  // namespace detail

}  // namespace kv::platform::spooler
