#pragma once
// What the configuration user interface uses of the application object (host/): the configuration record
// and the configuration lock, the printer list, the hidden main window, the administrator test and the
// settings of the companion service program (target address text, TCP port). The application implements this
// and installs it at start-up; tests install a fake the same way. Without an installed application the
// dialogs work on no configuration and no printer list.
//
// Lock order: the configuration lock before the printer list's lock, everywhere.
#include <string>

#include "platform/types.h"

class CFullConfiguration;
class CPrinterList;

namespace kv::ui {

class IConfGuiApplication {
public:
    virtual ~IConfGuiApplication() = default;
    virtual CFullConfiguration* GetConfiguration() = 0;
    // The application's configuration lock (re-entrant).
    virtual void LockConfiguration() = 0;
    virtual void UnlockConfiguration() = 0;
    virtual CPrinterList* GetPrinterList() = 0;
    // The hidden main window, null while there is none.
    virtual HWND GetMainWindow() = 0;
    virtual BOOL IsAdmin() = 0;
    // The companion service program's target address; while it is not empty, the printer list's change
    // handling does not save the configuration.
    virtual std::u16string GetTargetAddressText() = 0;
    virtual void SetTargetAddressText(const std::u16string& text) = 0;
    virtual void SetTcpPort(DWORD port) = 0;
};

// Null uninstalls. Installation is for start-up and tear-down; the object must outlive every dialog.
void SetConfGuiApplication(IConfGuiApplication* application);
IConfGuiApplication* GetConfGuiApplication();

// The application's configuration record, null without one.
CFullConfiguration* GuiConfiguration();
CPrinterList* GuiPrinterList();
// Administrators, and everyone while "AdminOnly" is clear, may change printer assignments and the bandwidth.
bool MayChangeAssignments();

// Holds the configuration lock for a scope (nothing without an application).
class CConfGuiLock {
public:
    CConfGuiLock();
    ~CConfGuiLock();
    CConfGuiLock(const CConfGuiLock&) = delete;
    CConfGuiLock& operator=(const CConfGuiLock&) = delete;
    void Release();  // early, once

private:
    IConfGuiApplication* m_application;
};

}  // namespace kv::ui
