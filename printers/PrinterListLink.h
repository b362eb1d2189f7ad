#pragma once
// The printer list as the configuration reaches it (kv::config::IPrinterListLink): the application
// installs one of these for its list with kv::config::SetPrinterListLink at start-up and removes it
// before it deletes the list.
#include "config/ConfigHost.h"
#include "printers/PrinterList.h"

class CPrinterListConfigLink : public kv::config::IPrinterListLink {
public:
    explicit CPrinterListConfigLink(CPrinterList& list) : m_list(list) {}

    void SetDefaultPrinterW(const std::u16string& printerName) override { m_list.SetDefaultPrinterW(printerName.c_str()); }
    BOOL UpdatePropertyCacheState() override { return m_list.UpdatePropertyCacheState(); }
    void EnableAllPrinters(BOOL enable) override { m_list.EnableAllPrinters(enable); }
    // The configuration was just reloaded: the settings follow it and the list is built anew.
    void ReInitialize() override {
        m_list.CopyPrinterListConfigFromAppConfig();
        m_list.Initialize(nullptr, 0);
    }
    BOOL GetPrinterName(LONG printerId, std::u16string& printerName) override {
        CPrinterInfo info;
        if (!m_list.GetPrinterInfo(printerId, &info)) return FALSE;
        printerName = info.m_name;
        return TRUE;
    }
    BOOL HasPrinter(const std::u16string& printerName) override {
        CPrinterInfo info;
        return m_list.GetPrinterInfo(printerName.c_str(), &info);
    }

private:
    CPrinterList& m_list;
};
