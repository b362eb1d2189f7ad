// The module's composition root. Every process-wide object of the module is built here when the
// module is loaded, in the order below, and destroyed in the reverse order when it is unloaded,
// after the host's FinalizeDLL has stopped the UI thread. Every service that a lower folder reaches
// through an interface of its own is installed here, right after the objects it is made of, and
// taken out again before they go. Nothing else installs a production service: tests put their
// doubles in through the same interfaces.
//
// Building installs pointers only. It reads no configuration, creates no window, starts no thread
// and loads no library: all of that waits for InitializeDLL.
#include <mutex>

#include "capabilities/PTStorage.h"
#include "capabilities/PTWrapper.h"
#include "config/ConfigArchiveHost.h"
#include "config/ConfigHost.h"
#include "config/PTLibraryVersion.h"
#include "config/RegistryUpgrade.h"
#include "foundation/DebugLog.h"
#include "foundation/DllProcAddress.h"
#include "foundation/MessageBoxService.h"
#include "foundation/WinsockStartup.h"
#include "host/ConfigurationSheet.h"
#include "host/FilePrinterWork.h"
#include "host/KelvWnd.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "host/ModuleGlobals.h"
#include "host/ModuleServices.h"
#include "host/SendRecords.h"
#include "printers/DefaultPrinter.h"
#include "protocol/AppServices.h"
#include "protocol/KVClntSSL.h"
#include "protocol/KvView.h"
#include "protocol/ProtoTls.h"
#include "ui/ConfGuiApplication.h"

namespace {

// First built, last destroyed: every module the exported-function cache loaded is freed once, after
// every object that could still call into one.
struct CExportedFunctionCache {
    ~CExportedFunctionCache() { ClearDllProcCache(); }
};

struct CModuleObjects {
    CModuleObjects() : logBuilt((TheDebugLog(), true)) {
        kv::host::RegisterHostResources();
        kv::host::SendRecordCount();  // the table outlives the destructor below, which empties it
        Install();
    }
    ~CModuleObjects() {
        Uninstall();
        kv::host::ClearSendRecords();
    }
    CModuleObjects(const CModuleObjects&) = delete;
    CModuleObjects& operator=(const CModuleObjects&) = delete;

    // In the order in which the start-up first reaches each service: the configuration record is
    // built (its registry upgrade resets the saved printers, its load asks for the system's default
    // printer and already shows message boxes), the component versions read the viewer library, the
    // printer list is built and linked to the configuration, then the connections' engines run.
    void Install() {
        kv::config::SetApplicationConfiguration(&appImp);
        SetMessageBoxService(&kv::host::HiddenWindowMessageBoxService());
        kv::config::SetSavedPrinterSettingsReset(&savedPrinterSettings);
        kv::config::SetDefaultPrinterSource(&defaultPrinter);
        kv::config::SetViewerLibrary(appImp.GetKvView());
        kv::config::SetPTLibraryVersionFactory(&CreatePTStorage);
        SetPTWrapper(&ptWrapper);
        kv::config::SetPrinterListLink(&printerList);
        kv::config::SetPrinterListArchive(&printerList);
        kv::config::SetConnectionIndicator(&mainWindowConnection);
        kv::proto::SetProtoAppServices(&appImp);
        kv::proto::SetProtoTlsFactory(&kv::proto::CreateKVClntSSLSession);
        SetFilePrinterWork(&filePrinterUpkeep);
        // The hidden window opens the configuration sheet, which works on the application's record,
        // lock and printer list.
        kv::ui::SetConfGuiApplication(&appImp);
        SetConfigurationSheetFactory(&kv::host::CreateConfigurationSheet);
    }
    void Uninstall() {
        SetConfigurationSheetFactory(nullptr);
        kv::ui::SetConfGuiApplication(nullptr);
        SetFilePrinterWork(nullptr);
        kv::proto::SetProtoTlsFactory(nullptr);
        kv::proto::SetProtoAppServices(nullptr);
        kv::config::SetConnectionIndicator(nullptr);
        kv::config::SetPrinterListArchive(nullptr);
        kv::config::SetPrinterListLink(nullptr);
        SetPTWrapper(nullptr);
        kv::config::SetPTLibraryVersionFactory(nullptr);
        kv::config::SetViewerLibrary(nullptr);
        kv::config::SetDefaultPrinterSource(nullptr);
        kv::config::SetSavedPrinterSettingsReset(nullptr);
        SetMessageBoxService(nullptr);
        kv::config::SetApplicationConfiguration(nullptr);
    }

    // Built first: the construct-on-first-use log is then destroyed after every member below, so
    // their destructors may still log.
    bool logBuilt;
    // The system PrintTicket library's wrapper: loads nothing until the first use, frees the library
    // at unload (its failure still reaches the log).
    CPTWrapper ptWrapper;
    CKlvclntAppImp appImp;
    // Started before the application object and cleaned up after it. (The bridge tool's texts,
    // which come between them in the start-up, are constants of host/BridgeProcess.h.)
    CWinsockStartup winsock;
    CKlvclntApp app;
    std::recursive_mutex initLock;
    std::recursive_mutex legacyLock;

    kv::host::CSavedPrinterSettings savedPrinterSettings;
    CDefaultPrinterSource defaultPrinter;
    kv::host::CApplicationPrinterList printerList{appImp};
    kv::host::CMainWindowConnection mainWindowConnection{app};
    kv::host::CFilePrinterUpkeep filePrinterUpkeep;
};

CModuleObjects* g_live = nullptr;  // set while the objects exist

struct CModule {
    CModule() { g_live = &objects; }
    ~CModule() { g_live = nullptr; }
    CExportedFunctionCache exportedFunctions;
    CModuleObjects objects;
};

CModule g_module;

}  // namespace

CKlvclntApp* TheApp() { return g_live != nullptr ? &g_live->app : nullptr; }
CKlvclntAppImp* TheAppImp() { return g_live != nullptr ? &g_live->appImp : nullptr; }

namespace kv::host {

std::recursive_mutex& InitLock() { return g_module.objects.initLock; }
std::recursive_mutex& LegacyLock() { return g_module.objects.legacyLock; }

}  // namespace kv::host
