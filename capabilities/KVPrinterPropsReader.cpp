// Hands CKVPrinterProps to the property request (which sits below this folder) as its capability
// reader. The registrar below installs it when the module is loaded.
#include "capabilities/KVPrinterProps.h"
#include "printers/PrinterCapabilityReader.h"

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

struct CKVPrinterPropsRegistrar {
    CKVPrinterPropsRegistrar() { InstallKVPrinterPropsReader(); }
};
const CKVPrinterPropsRegistrar g_registrar;

}  // namespace

void InstallKVPrinterPropsReader() {
    InstallPrinterCapabilityReader([] { return std::unique_ptr<IPrinterCapabilityReader>(new CKVPrinterPropsReader); });
}
