#pragma once
// Reads what a local printer can do and how it is set by default, straight from the spooler and the
// printer driver: papers with sizes and printable areas, trays, resolutions, duplex, and on request
// colour and printer languages. One object per request; it holds no shared state and takes no lock,
// so several requests run at once on different threads.
//
// Limits on what the driver reports: every count from DeviceCapabilitiesW must lie from 1 to
// 1,000,000 and the second call must return the same count as the first; the buffers of the second
// call are oversized (see the .cpp) against drivers that write more entries than they report.
// GetPrinter level 2 sizes: 1 to 1,000,000 bytes; DocumentProperties sizes: 1 to 999,999 bytes.
#include <memory>
#include <string>
#include <vector>

#include "platform/devmode.h"
#include "platform/types.h"
#include "capabilities/KVPaperInfo.h"

class CKVPrinterProps {
public:
    explicit CKVPrinterProps(LPCWSTR printerName = nullptr);
    CKVPrinterProps(const CKVPrinterProps&) = delete;
    CKVPrinterProps& operator=(const CKVPrinterProps&) = delete;
    // No virtual destructor, as the class is never deleted through a base.
    ~CKVPrinterProps() = default;

    // The printer's capabilities. Every output may be null. FALSE for an empty name, a printer that
    // cannot be opened or read, or failing duplex or language queries; failing tray, paper or
    // resolution queries only log a warning.
    BOOL GetPrinterProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                         std::vector<std::u16string>* resolutions, DWORD* duplexCapability, DWORD* color,
                         DWORD* languages);
    // The printer's defaults, one entry per list. TRUE with nothing filled when no DEVMODE can be had.
    BOOL GetPrinterDefaultProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                std::vector<std::u16string>* resolutions, DWORD* defaultDuplex, DWORD* color,
                                DWORD* languages);
    BOOL GetPrinterPropsById(LONG printerId, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                             std::vector<std::u16string>* resolutions, DWORD* duplexCapability, DWORD* color,
                             DWORD* languages);
    BOOL GetPrinterDefaultPropsById(LONG printerId, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                    std::vector<std::u16string>* resolutions, DWORD* defaultDuplex, DWORD* color,
                                    DWORD* languages);

    BOOL GetPapers(CKVPaperInfoList& papers, LPCWSTR printerName, LPCWSTR portName);
    BOOL GetTrays(std::vector<Tray>& trays, LPCWSTR printerName, LPCWSTR portName);
    BOOL GetResolutions(std::vector<std::u16string>& resolutions, LPCWSTR printerName, LPCWSTR portName);
    // With a null port the port is read from the printer first.
    BOOL GetDuplexCapability(DWORD* duplex, LPCWSTR printerName, LPCWSTR portName);
    BOOL GetPrinterLanguages(DWORD* mask, LPCWSTR printerName, LPCWSTR portName, HANDLE printer);

    // Measures the printable area of every paper in the list (an unmeasurable paper gets -1s).
    virtual BOOL AddPapersMargins(CKVPaperInfoList& papers, LPCWSTR printerName);
    // DeviceCapabilitiesW, logged when the result is unusable (0 or less, or above 1,000,000).
    virtual int MyDeviceCapabilities(LPCWSTR printerName, LPCWSTR portName, WORD capability, LPWSTR output,
                                     const DEVMODEW* devMode);
    virtual int GetDeviceCaps(HDC dc, int index);

    // A default DEVMODE from the driver, or null. The buffer is the DEVMODE and owned by the caller.
    std::unique_ptr<BYTE[]> GetDevModeByDocProp(HANDLE printer, LPCWSTR printerName);

    // The name of a printer ID: the printer list's record, else the current printer when the list
    // knows it, else empty.
    static std::u16string GetPrinterNameById(LONG printerId);

private:
    bool IsPostScriptPrinter(HDC dc);

    std::u16string m_printerName;  // not read by the queries, which take the name as an argument
};
