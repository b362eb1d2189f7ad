#pragma once
// What the protocol engine uses of the application object (host/): the configuration record and
// the configuration lock, the printer list, the spooler-ready flag, the delete-later file list,
// the hidden main window and its message box, and the printer output of each engine. The engine sits below host/, so host/ implements
// this interface in the application implementation object and installs it at start-up; tests
// install a fake the same way.
//
// Installation is for start-up and tear-down only: the pointer is read atomically, but the
// installed object must outlive every engine that can call it (every connection is gone first).
// All operations may be called on the UI thread; KVMessageBox and GetMainWindow are also called
// from the engine's message-box threads.
#include <memory>
#include <string>

#include "platform/types.h"
#include "protocol/PrintOutput.h"

class CFullConfiguration;
class CKvView;
class CPrinterList;

namespace kv::proto {

CKvView* DefaultKvView();  // protocol/KvView.h

class IProtoAppServices {
public:
    virtual ~IProtoAppServices() = default;

    // The process-wide configuration record, created on first need; null when it cannot be made.
    virtual CFullConfiguration* GetConfiguration() = 0;
    // The application's configuration lock (re-entrant). Lock order: taken before the printer
    // list's lock, never while holding it.
    virtual void LockConfiguration() = 0;
    virtual void UnlockConfiguration() = 0;

    // The process-wide printer list, null while none exists.
    virtual CPrinterList* GetPrinterList() = 0;

    // Nonzero while the engine may accept compressed print data.
    virtual DWORD IsSpoolerReady() = 0;

    // Adds a file the engine could not delete to the application's delete-later list (under the
    // list's own lock).
    virtual void AddPendingDeletion(const std::u16string& path) = 0;

    // The hidden main window, null while it does not exist.
    virtual HWND GetMainWindow() = 0;

    // CKelvWnd::KVMessageBox: shows a message box owned by the hidden main window; a null caption
    // means the application title. Returns the box's answer (IDOK = 1, ...), 0 when none is shown.
    virtual int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) = 0;

    // A new printer output for one engine (the module's is CPrinterObj).
    virtual std::unique_ptr<IPrintOutput> CreatePrintOutput() = 0;

    // For the host: new method GetKvView() - the application's viewer library object (CKvView);
    // override it to hand out the application's own. The default is one process-wide object. The
    // host also installs it for the component versions (kv::config::SetViewerLibrary(GetKvView()))
    // and calls CKvView::Unload at its teardown, after every connection is gone.
    virtual CKvView* GetKvView() { return DefaultKvView(); }
};

// Installs the application's services (null uninstalls). Returns the previous ones.
IProtoAppServices* SetProtoAppServices(IProtoAppServices* services);
// The installed services, null when none are installed.
IProtoAppServices* GetProtoAppServices();

// Holds the application's configuration lock for a scope; does nothing without services.
class CProtoConfigLock {
public:
    CProtoConfigLock();
    ~CProtoConfigLock();
    CProtoConfigLock(const CProtoConfigLock&) = delete;
    CProtoConfigLock& operator=(const CProtoConfigLock&) = delete;

private:
    IProtoAppServices* m_services;
};

}  // namespace kv::proto
