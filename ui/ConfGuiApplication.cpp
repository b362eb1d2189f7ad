/*
 * Gives the dialogs one shared way to the installed application object, its configuration and its
 * lock. The pointer is atomic and not owned, and the accessors return null while nothing is
 * installed.
 */
#include "ui/ConfGuiApplication.h"

#include <atomic>

#include "config/Config.h"

namespace kv::ui {
namespace {
std::atomic<IConfGuiApplication*> g_application{nullptr};
}  // namespace

void SetConfGuiApplication(IConfGuiApplication* application) { g_application.store(application); }
IConfGuiApplication* GetConfGuiApplication() { return g_application.load(); }

CFullConfiguration* GuiConfiguration() {
    IConfGuiApplication* application = GetConfGuiApplication();
    return application != nullptr ? application->GetConfiguration() : nullptr;
}

CPrinterList* GuiPrinterList() {
    IConfGuiApplication* application = GetConfGuiApplication();
    return application != nullptr ? application->GetPrinterList() : nullptr;
}

bool MayChangeAssignments() {
    IConfGuiApplication* application = GetConfGuiApplication();
    CFullConfiguration* configuration = GuiConfiguration();
    const bool adminOnly = configuration != nullptr && configuration->Get(&ConfigurationValues::AdminOnly) != 0;
    // Without an application or configuration the restriction counts as clear, so the answer is
    // true. With it set, only an administrator gets true.
    return !adminOnly || (application != nullptr && application->IsAdmin());
}

// Keeps the pointer, so that the unlock goes to the same object that was locked, even if another
// is installed meanwhile.
CConfGuiLock::CConfGuiLock() : m_application(GetConfGuiApplication()) {
    if (m_application != nullptr) m_application->LockConfiguration();
}

CConfGuiLock::~CConfGuiLock() { Release(); }

void CConfGuiLock::Release() {
    if (m_application != nullptr) m_application->UnlockConfiguration();
    // Makes the destructor's call do nothing after an early release.
    m_application = nullptr;
}

}  // namespace kv::ui
