#pragma once
// The module's application object and its UI thread. The module runs no message loop of its own:
// InitializeDLL starts one UI thread (UIThreadProc) that creates the hidden main window, starts the
// application implementation and the printer list, shows the tray icon and runs the loop until
// FinalizeDLL posts the quit message. Host threads reach the UI thread only through IsReady and
// PostToMainWindow.
//
// Lock: the application lock (m_appLock) guards only the main-window reference. Inside
// StartApplication it is held while the implementation starts; the implementation's own locks are
// taken after it, never before.
#include <atomic>
#include <memory>
#include <mutex>

#include "config/KVCmdArgs.h"
#include "platform/types.h"

class CKelvWnd;
class CKlvclntAppImp;

class CKlvclntApp {
public:
    CKlvclntApp();
    virtual ~CKlvclntApp();
    CKlvclntApp(const CKlvclntApp&) = delete;
    CKlvclntApp& operator=(const CKlvclntApp&) = delete;

    // The framework's start: nothing to do, the work runs on the UI thread.
    virtual BOOL InitInstance() { return TRUE; }
    // Runs the implementation's idle step (the retry of pending deletions). Always FALSE.
    virtual BOOL OnIdle(LONG count);
    // Destroys the main window when called on the UI thread. Returns the exit code.
    virtual int ExitInstance();

    // On the thread that will own the main window: banner, hidden main window, implementation start,
    // timers. FALSE when the window or the implementation cannot be started.
    BOOL StartApplication();
    // On the UI thread: the implementation's exit step, then the main window destroyed.
    int StopApplication();
    // Host threads: TRUE while a main window exists.
    BOOL IsReady();
    // Host threads: posts to the main window; FALSE with last error 21 without one, else the post's result.
    BOOL PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);

    // The main window and the thread that created it; UI thread only.
    CKelvWnd* GetMainWnd();
    HWND GetMainWindowHandle();  // any thread, under the application lock
    DWORD GetUIThreadId() const { return m_uiThreadId.load(); }

    // The UI thread's procedure (the thread object's parameter is the mode; 1 is normal operation).
    static UINT UIThreadProc(LPVOID mode);

private:
    CCmdLineHelper m_commandLine;  // never filled in this module
    int m_exitCode = 0;
    std::atomic<DWORD> m_uiThreadId{0};
    std::recursive_mutex m_appLock;  // the application lock: guards m_mainWnd and m_mainWindow
    std::unique_ptr<CKelvWnd> m_mainWnd;
    HWND m_mainWindow = nullptr;
};

// The module's process-wide objects (ModuleComposition.cpp); null before they are built and after they
// are destroyed.
CKlvclntApp* TheApp();
CKlvclntAppImp* TheAppImp();

namespace kv::host {

// Written by the UI thread, read by InitializeDLL and reset by FinalizeDLL.
constexpr LONG kUIThreadPending = 0;
constexpr LONG kUIThreadReady = 1;
constexpr LONG kUIThreadFailed = -1;
std::atomic<LONG>& UIThreadStatus();
std::atomic<LONG>& UIThreadFinished();

// The documented waits of start and shut-down, so that tests can run them short.
struct HostTimings {
    DWORD finalizeSettleMs = 500;  // FinalizeDLL's pause after the thread has ended
    DWORD finalizeSliceMs = 50;    // FinalizeDLL's wait slices
    DWORD workerPollMs = 50;       // the UI thread's wait for property-request workers
    DWORD messageBoxWaitMs = 60000;  // the UI thread's longest wait for user-message threads at its end
};
// The waits in force: the defaults, unless a test set its own (the test tree's SetHostTimingsForTesting).
struct HostTimingsState {
    std::mutex lock;  // guards `timings`
    HostTimings timings;
};
HostTimingsState& TheHostTimings();
HostTimings GetHostTimings();

// Language resources and the DLL search-path hardening; the first step of every entry.
void PrepareModule();

// The module's window-message names, resources and texts, registered at load.
void RegisterHostResources();

}  // namespace kv::host
