/*
 * Hands out printer capability readers through a replaceable factory. Creation asks the installed
 * factory first and falls back to a reader that passes each query on to its own CKVPrinterProps.
 * The factory sits in one process-wide slot behind a mutex, so installing and creating may happen
 * on different threads. A new factory affects later creations only, and installing an empty one
 * brings the fallback back.
 */
#include "printers/PrinterCapabilityReader.h"

#include <mutex>

#include "capabilities/KVPrinterProps.h"

namespace {

class CKVPrinterPropsReader : public IPrinterCapabilityReader {
public:
    BOOL GetPrinterProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                         std::vector<std::u16string>* resolutions, DWORD* duplexCapability, DWORD* color,
                         DWORD* languages) override {
        return m_props.GetPrinterProps(printerName, trays, papers, resolutions, duplexCapability, color, languages);
    }
    BOOL GetPrinterDefaultProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                std::vector<std::u16string>* resolutions, DWORD* defaultDuplex, DWORD* color,
                                DWORD* languages) override {
        return m_props.GetPrinterDefaultProps(printerName, trays, papers, resolutions, defaultDuplex, color, languages);
    }
    BOOL GetDuplexCapability(DWORD* duplex, LPCWSTR printerName, LPCWSTR portName) override {
        return m_props.GetDuplexCapability(duplex, printerName, portName);
    }

private:
    CKVPrinterProps m_props{nullptr};  // built without a name: every query names its printer
};

struct FactorySlot {
    std::mutex lock;  // guards factory
    PrinterCapabilityReaderFactory factory;
};
// The slot is built on first use, so it is ready even for a call made during static
// initialization.
FactorySlot& Slot() {
    static FactorySlot slot;
    return slot;
}

}  // namespace

void InstallPrinterCapabilityReader(PrinterCapabilityReaderFactory factory) {
    std::lock_guard guard(Slot().lock);
    Slot().factory = std::move(factory);
}

std::unique_ptr<IPrinterCapabilityReader> CreatePrinterCapabilityReader() {
    PrinterCapabilityReaderFactory factory;
    {
        std::lock_guard guard(Slot().lock);
        // Copied so that the factory runs without the lock; a factory that itself installs or
        // creates would otherwise block on this non-recursive mutex.
        factory = Slot().factory;
    }
    if (factory) return factory();
    return std::make_unique<CKVPrinterPropsReader>();
}
