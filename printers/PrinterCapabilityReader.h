#pragma once
// What the property request uses of the printer capability reader. The module's reader is
// CKVPrinterProps; tests put a fake in its place through InstallPrinterCapabilityReader.
//
// Every output argument may be null and is then skipped. Results are TRUE on success.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"
#include "capabilities/KVPaperInfo.h"

class IPrinterCapabilityReader {
public:
    virtual ~IPrinterCapabilityReader() = default;
    // The printer's capabilities: trays, papers (with printable areas), resolutions as decimal
    // texts, duplex capability (1 when it prints two-sided), colour and language mask.
    virtual BOOL GetPrinterProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                 std::vector<std::u16string>* resolutions, DWORD* duplexCapability, DWORD* color,
                                 DWORD* languages) = 0;
    // The printer's defaults, one entry per list; default duplex 1 one-sided, 8 long edge, 4 short edge.
    virtual BOOL GetPrinterDefaultProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                        std::vector<std::u16string>* resolutions, DWORD* defaultDuplex, DWORD* color,
                                        DWORD* languages) = 0;
    // Only the duplex capability; a null port is read from the printer first.
    virtual BOOL GetDuplexCapability(DWORD* duplex, LPCWSTR printerName, LPCWSTR portName) = 0;
};

// Makes one reader per request (the readers hold no shared state, so requests run in parallel).
using PrinterCapabilityReaderFactory = std::function<std::unique_ptr<IPrinterCapabilityReader>()>;

// Puts another reader in place of the module's own (null puts CKVPrinterProps back). Any thread; a
// request that is already running keeps the reader it has.
void InstallPrinterCapabilityReader(PrinterCapabilityReaderFactory factory);
// A new reader: from the installed factory, else the module's own CKVPrinterProps.
std::unique_ptr<IPrinterCapabilityReader> CreatePrinterCapabilityReader();
