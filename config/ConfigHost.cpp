/*
 * Holds four process-wide pointers through which the configuration code reaches the application,
 * printer list, default printer and viewer library. Setters store a pointer, getters load it, and
 * null means nothing is installed. The objects are not owned here, so a stored pointer keeps
 * nothing alive.
 */
#include "config/ConfigHost.h"

#include <atomic>

namespace kv::config {
namespace {
std::atomic<IApplicationConfiguration*> g_application{nullptr};
std::atomic<IPrinterListLink*> g_printerList{nullptr};
std::atomic<IDefaultPrinterSource*> g_defaultPrinter{nullptr};
std::atomic<IViewerLibrary*> g_viewer{nullptr};
}  // namespace

void SetApplicationConfiguration(IApplicationConfiguration* application) { g_application.store(application); }
IApplicationConfiguration* GetApplicationConfiguration() { return g_application.load(); }
void SetPrinterListLink(IPrinterListLink* printerList) { g_printerList.store(printerList); }
IPrinterListLink* GetPrinterListLink() { return g_printerList.load(); }
void SetDefaultPrinterSource(IDefaultPrinterSource* source) { g_defaultPrinter.store(source); }
IDefaultPrinterSource* GetDefaultPrinterSource() { return g_defaultPrinter.load(); }
void SetViewerLibrary(IViewerLibrary* viewer) { g_viewer.store(viewer); }
IViewerLibrary* GetViewerLibrary() { return g_viewer.load(); }

CFullConfiguration* GetAppConfiguration() {
    IApplicationConfiguration* application = GetApplicationConfiguration();
    return application != nullptr ? application->GetConfiguration() : nullptr;
}

// The pointer is captured once, so the destructor unlocks the very object that was locked, even if
// another application is installed while the scope is open.
CAppConfigLock::CAppConfigLock() : m_application(GetApplicationConfiguration()) {
    if (m_application != nullptr) m_application->LockConfiguration();
}

CAppConfigLock::~CAppConfigLock() {
    if (m_application != nullptr) m_application->UnlockConfiguration();
}

}  // namespace kv::config
