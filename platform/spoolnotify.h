#pragma once
// Printer change notifications of the spooler stand-in, with Win32 names, layouts and semantics.
//
// A notification handle is a kernel object: WaitForSingleObject / WaitForMultipleObjects see it
// signalled while changes that its filter selects are waiting; FindNextPrinterChangeNotification
// hands them out and resets it. A handle opened on the print server (OpenPrinterW with a null name)
// sees printers added, deleted and set; one opened on a printer sees that printer set (renamed,
// changed) and deleted. Changes are those of the spooler's test controls (tests/interface/spooler.h: AddPrinter,
// RemovePrinter, RenamePrinter, ChangePrinter) and of printers.json saved while the spooler runs: a handle is
// signalled as soon as the file changed, and FindNext applies the file before it reports. After the spooler service stopped, a handle of the old run never
// fires again and FindNext fails with ERROR_INVALID_HANDLE.
#include "platform/spooler.h"

constexpr DWORD PRINTER_CHANGE_ADD_PRINTER = 0x00000001;
constexpr DWORD PRINTER_CHANGE_SET_PRINTER = 0x00000002;
constexpr DWORD PRINTER_CHANGE_DELETE_PRINTER = 0x00000004;
constexpr DWORD PRINTER_CHANGE_FAILED_CONNECTION_PRINTER = 0x00000008;
constexpr DWORD PRINTER_CHANGE_PRINTER = 0x000000FF;

constexpr WORD PRINTER_NOTIFY_TYPE = 0x00;
constexpr WORD JOB_NOTIFY_TYPE = 0x01;
constexpr WORD PRINTER_NOTIFY_FIELD_PRINTER_NAME = 0x01;
constexpr WORD PRINTER_NOTIFY_FIELD_DRIVER_NAME = 0x06;
constexpr WORD PRINTER_NOTIFY_FIELD_DEVMODE = 0x07;
constexpr DWORD PRINTER_NOTIFY_OPTIONS_REFRESH = 0x01;
constexpr DWORD PRINTER_NOTIFY_INFO_DISCARDED = 0x01;

struct PRINTER_NOTIFY_OPTIONS_TYPE {
    WORD Type;
    WORD Reserved0;
    DWORD Reserved1;
    DWORD Reserved2;
    DWORD Count;
    WORD* pFields;
};

struct PRINTER_NOTIFY_OPTIONS {
    DWORD Version;  // 2
    DWORD Flags;
    DWORD Count;
    PRINTER_NOTIFY_OPTIONS_TYPE* pTypes;
};

struct PRINTER_NOTIFY_INFO_DATA {
    WORD Type;
    WORD Field;
    DWORD Reserved;
    DWORD Id;
    union {
        DWORD adwData[2];
        struct {
            DWORD cbBuf;
            LPVOID pBuf;
        } Data;
    } NotifyData;
};

struct PRINTER_NOTIFY_INFO {
    DWORD Version;
    DWORD Flags;
    DWORD Count;
    PRINTER_NOTIFY_INFO_DATA aData[1];
};
using PPRINTER_NOTIFY_INFO = PRINTER_NOTIFY_INFO*;

// filter: PRINTER_CHANGE_* bits; options must be 0; notifyOptions (PRINTER_NOTIFY_OPTIONS, version 2,
// may be null) asks for fields whose new values FindNext returns (PRINTER_NOTIFY_FIELD_DEVMODE of
// PRINTER_NOTIFY_TYPE is the one this stand-in reports). INVALID_HANDLE_VALUE on failure.
HANDLE FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions, LPVOID pPrinterNotifyOptions);
// *pdwChange: the PRINTER_CHANGE_* bits since the last call (0 when none). With ppPrinterNotifyInfo,
// the watched fields that changed, or null when none did; free it with FreePrinterNotifyInfo.
BOOL FindNextPrinterChangeNotification(HANDLE hChange, DWORD* pdwChange, LPVOID pvReserved, LPVOID* ppPrinterNotifyInfo);
BOOL FindClosePrinterChangeNotification(HANDLE hChange);
BOOL FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo);
