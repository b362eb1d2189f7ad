// The application object: start and stop of the application, readiness and the post to the UI thread.
#include "host/KlvclntApp.h"

#include <clocale>
#include <vector>

#include "config/KVModVer.h"
#include "foundation/DebugLog.h"
#include "foundation/MessageBoxService.h"
#include "host/KelvWnd.h"
#include "host/KlvclntAppImp.h"
#include "host/SendRecords.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {
// Starts and stops the application around one hidden main window and leaves the real work to the
// implementation object. StartApplication creates the window, publishes its handle and then starts
// the implementation; StopApplication runs the implementation's exit step first and takes the
// window away last. Both change the window under m_appLock, so host threads calling IsReady or
// PostToMainWindow wait out a start in progress. The thread that creates the window is recorded in
// m_uiThreadId.
constexpr LPCWSTR kStartWhere = u"..\\KlvclntApp:20 [CKlvclntApp::StartApplication] ";
constexpr DWORD kModulePathChars = 32767;
constexpr DWORD kFrameStyle = 0x00CF8000u;  // WS_OVERLAPPEDWINDOW and the framework's add-to-title style
}  // namespace

CKlvclntApp::CKlvclntApp() = default;

CKlvclntApp::~CKlvclntApp() = default;

BOOL CKlvclntApp::OnIdle(LONG count) {
    CKlvclntAppImp* imp = TheAppImp();
    return imp != nullptr ? imp->OnIdle(count) : FALSE;
}

int CKlvclntApp::ExitInstance() {
    std::lock_guard<std::recursive_mutex> guard(m_appLock);
    // Windows lets only the creating thread destroy a window, so a call from another thread
    // changes nothing and just returns the code.
    if (m_mainWnd && GetCurrentThreadId() == m_uiThreadId.load()) {
        m_mainWnd->DestroyWindow();
        m_mainWnd.reset();
        m_mainWindow = nullptr;
    }
    return m_exitCode;
}

BOOL CKlvclntApp::StartApplication() {
    if (IsTraceLevelEnabled(KV_LOG_INFO)) {
        KV_LOG(KV_LOG_INFO, kStartWhere, u"KelvClient v%s",
               CKVModVer::GetModuleFileVersion(kv::platform::ThisModuleHandle()).c_str());
    }
    {
        // The buffer of 32767 characters, about 64 KB, lives on the heap and is freed at the end
        // of this block. If it cannot be allocated, the vector stays empty and the start goes on
        // without logging the path.
        std::vector<WCHAR> path;
        try {
            path.assign(kModulePathChars, u'\0');
        } catch (...) {
            KV_LOG(KV_LOG_ERROR, kStartWhere, u"Allocating %u characters failed (2)", kModulePathChars);
        }
        if (!path.empty()) {
            if (GetModuleFileNameW(kv::platform::ThisModuleHandle(), path.data(), kModulePathChars) == 0) {
                KV_LOG(KV_LOG_ERROR, kStartWhere, u"GetModuleFileName failed with error %u", GetLastError());
            } else {
                KV_LOG(KV_LOG_INFO, kStartWhere, u"Started from: %s", path.data());
            }
        }
    }
    CKlvclntAppImp* imp = TheAppImp();
    if (imp == nullptr) return FALSE;

    std::lock_guard<std::recursive_mutex> guard(m_appLock);
    // One application per process: a second start (KVCSetupW beside a running UI thread) is refused.
    if (m_mainWnd) return FALSE;
    auto window = std::make_unique<CKelvWnd>();
    m_uiThreadId.store(GetCurrentThreadId());
    if (!window->LoadFrame(KV_IDR_HIDDEN_FRAME, kFrameStyle)) return FALSE;
    ShowWindow(window->GetSafeHwnd(), SW_HIDE);
    m_mainWindow = window->GetSafeHwnd();
    m_mainWnd = std::move(window);
    imp->SetMainWindow(m_mainWindow);

    const char* locale = std::setlocale(LC_CTYPE, "");
    KV_LOG(KV_LOG_INFO, kStartWhere, u"locale: %S", locale != nullptr ? locale : "(null)");

    // On FALSE the window and its handle stay in place, without timers, until StopApplication or
    // ExitInstance removes them.
    const BOOL started = imp->InitInstance();
    if (started) m_mainWnd->StartTimers();
    return started;
}

int CKlvclntApp::StopApplication() {
    int result = 0;
    // Runs before m_appLock is taken, so host threads are not held up while the connections are
    // shut down.
    if (CKlvclntAppImp* imp = TheAppImp()) result = imp->ExitInstance();
    {
        std::lock_guard<std::recursive_mutex> guard(m_appLock);
        if (m_mainWnd && GetCurrentThreadId() == m_uiThreadId.load()) m_mainWnd->DestroyWindow();
        m_mainWnd.reset();
        m_mainWindow = nullptr;
        if (CKlvclntAppImp* imp = TheAppImp()) imp->SetMainWindow(nullptr);
        // Records posted before the window went are dropped with its messages; no post can succeed
        // now that the reference is cleared under this lock.
        kv::host::ClearSendRecords();
    }
    return result != 0 ? result : m_exitCode;
}

BOOL CKlvclntApp::IsReady() {
    std::lock_guard<std::recursive_mutex> guard(m_appLock);
    return m_mainWindow != nullptr ? TRUE : FALSE;
}

BOOL CKlvclntApp::PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::recursive_mutex> guard(m_appLock);
    if (m_mainWindow == nullptr) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // The lock is still held here, so the handle cannot be cleared between the check and the post.
    // PostMessageW only queues the message, so the lock is not held while the UI thread handles
    // it.
    return PostMessageW(m_mainWindow, message, wParam, lParam);
}

CKelvWnd* CKlvclntApp::GetMainWnd() {
    std::lock_guard<std::recursive_mutex> guard(m_appLock);
    // The lock covers the read alone; the pointer is dead once ExitInstance or StopApplication
    // resets the window.
    return m_mainWnd.get();
}

HWND CKlvclntApp::GetMainWindowHandle() {
    std::lock_guard<std::recursive_mutex> guard(m_appLock);
    return m_mainWindow;
}
