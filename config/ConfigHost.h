#pragma once
// What the configuration and the capability queries use of the layers above them: the application
// object, the printer list, the default-printer lookup and the viewer library. Each higher folder installs its
// implementation at start-up; tests install fakes the same way. Nothing installed means "not
// there yet": no process-wide record, no printer list, no viewer library.
//
// Installation is meant for start-up and tear-down; the pointers are read atomically, but the
// installed object must outlive every call that can reach it.
#include <string>

#include "platform/types.h"

class CFullConfiguration;

namespace kv::config {

// The application object (CKlvclntAppImp): its configuration record and the configuration lock.
class IApplicationConfiguration {
public:
    virtual ~IApplicationConfiguration() = default;
    // The process-wide record, null until the application created it.
    virtual CFullConfiguration* GetConfiguration() = 0;
    // The lock callers hold around CFullConfiguration::Load and Save of that record. Lock order:
    // always taken before the printer list's lock.
    virtual void LockConfiguration() = 0;
    virtual void UnlockConfiguration() = 0;
};

// The process-wide printer list (CPrinterList), as far as the configuration calls it.
class IPrinterListLink {
public:
    virtual ~IPrinterListLink() = default;
    virtual void SetDefaultPrinterW(const std::u16string& printerName) = 0;
    virtual BOOL UpdatePropertyCacheState() = 0;
    virtual void EnableAllPrinters(BOOL enable) = 0;
    // Rebuilds the list from the configuration just reloaded (the cluster support's reload).
    virtual void ReInitialize() = 0;
    // The name of the printer with this ID; FALSE for an unknown ID.
    virtual BOOL GetPrinterName(LONG printerId, std::u16string& printerName) = 0;
    // TRUE when the list holds a printer of exactly this name.
    virtual BOOL HasPrinter(const std::u16string& printerName) = 0;
};

// The default printer observer's lookup (CDefaultPrinter::GetDefaultPrinter).
class IDefaultPrinterSource {
public:
    virtual ~IDefaultPrinterSource() = default;
    virtual BOOL GetDefaultPrinter(std::u16string& printerName) = 0;
};

// The process-wide external viewer library object (CKvView).
class IViewerLibrary {
public:
    virtual ~IViewerLibrary() = default;
    virtual HMODULE GetModuleHandle() = 0;  // null while no viewer library is loaded
    virtual BOOL Load(LPCWSTR fileName) = 0;
    // Loads unless a library is loaded already; callers on several threads load it once.
    virtual BOOL LoadIfNeeded(LPCWSTR fileName) { return GetModuleHandle() != nullptr || Load(fileName); }
    // For worker threads (the printer properties): loads unless a library is loaded or such a load
    // was tried before, and never shows the user a message.
    virtual BOOL LoadOnceWithoutMessages(LPCWSTR fileName) { return LoadIfNeeded(fileName); }
    // Set when the loaded library is "kvview.dll" reporting version 4 or later (the printer
    // properties announce the viewer's extended interface then).
    virtual BOOL HasExtendedInterface() const { return FALSE; }
};

void SetApplicationConfiguration(IApplicationConfiguration* application);
IApplicationConfiguration* GetApplicationConfiguration();
void SetPrinterListLink(IPrinterListLink* printerList);
IPrinterListLink* GetPrinterListLink();
void SetDefaultPrinterSource(IDefaultPrinterSource* source);
IDefaultPrinterSource* GetDefaultPrinterSource();
void SetViewerLibrary(IViewerLibrary* viewer);
IViewerLibrary* GetViewerLibrary();

// The application's record, or null when there is no application or no record yet.
CFullConfiguration* GetAppConfiguration();

// Holds the application's configuration lock for a scope (nothing when no application is installed).
class CAppConfigLock {
public:
    CAppConfigLock();
    ~CAppConfigLock();
    CAppConfigLock(const CAppConfigLock&) = delete;
    CAppConfigLock& operator=(const CAppConfigLock&) = delete;

private:
    IApplicationConfiguration* m_application;
};

}  // namespace kv::config
