#pragma once
// The module's own implementations of interfaces that lower folders declare, where the production
// object is an adapter over something of this module. ModuleComposition.cpp builds one of each and
// installs it; nothing else does.
#include <string>

#include "config/ConfigArchiveHost.h"
#include "config/ConfigHost.h"
#include "config/RegistryUpgrade.h"
#include "host/FilePrinterWork.h"

class CKlvclntApp;
class CKlvclntAppImp;

namespace kv::host {

// The application's printer list as the configuration reaches it: its look-ups and updates, and its
// records in the configuration archive. The list comes and goes with the UI thread, so every call
// looks up the list of this moment; without a list there is nothing to update or find, and an
// archive holds no records.
class CApplicationPrinterList final : public kv::config::IPrinterListLink, public kv::config::IPrinterListArchive {
public:
    explicit CApplicationPrinterList(CKlvclntAppImp& application) : m_application(application) {}

    void SetDefaultPrinterW(const std::u16string& printerName) override;
    // TRUE without a list: there is no cache whose state could disagree with the setting.
    BOOL UpdatePropertyCacheState() override;
    void EnableAllPrinters(BOOL enable) override;
    void ReInitialize() override;
    BOOL GetPrinterName(LONG printerId, std::u16string& printerName) override;
    BOOL HasPrinter(const std::u16string& printerName) override;

    void LockList() override;
    void UnlockList() override;
    DWORD GetRecordCount() override;
    void StoreRecords(CArchive& ar) override;
    // Without a list only an archive without records restores.
    BOOL RestoreFromArchiveStream(CArchive& ar, DWORD count) override;

private:
    CKlvclntAppImp& m_application;
};

// The hidden main window's link to the connection service; not connected while there is no window.
class CMainWindowConnection final : public kv::config::IConnectionIndicator {
public:
    explicit CMainWindowConnection(CKlvclntApp& app) : m_app(app) {}
    BOOL IsConnected() override;

private:
    CKlvclntApp& m_app;
};

// The saved per-printer values, reset by the registry upgrade through a new settings iterator.
class CSavedPrinterSettings final : public kv::config::ISavedPrinterSettingsReset {
public:
    void ResetAllPrinters(BOOL forceUserHive) override;
};

// The module's own virtual file printers.
class CFilePrinterUpkeep final : public IFilePrinterWork {
public:
    void DeleteTempFiles() override;
    void ProcessPrintList() override;
    void FlushPrintList() override;
};

}  // namespace kv::host
