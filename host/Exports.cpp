// The module's exported functions: the host's whole interface (include/kvclnt.h). Each connection
// call of the Ex family posts to the hidden main window, and the work happens on the UI thread,
// except for a running print job's data, which SendDLLEx hands to the connection's worker or feeds
// itself. ReceiveDLLEx works on the caller's thread, reading the connection's outgoing queue.
#include "kvclnt.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "host/KelvWnd.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "host/ModuleGlobals.h"
#include "host/SendRecords.h"
#include "host/VisualStyles.h"
#include "platform/framework/WinThread.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "protocol/VCConn.h"

namespace {

constexpr LPCWSTR kTag = u"KlvclntApp";
constexpr uint32_t kInterfaceVersion = 0x00010001u;  // 1.1
constexpr size_t kMaxSetupCommandLineChars = 0x3FFFFFFF;

// The UI-thread object; guarded by the init lock.
CWinThread* g_uiThread = nullptr;
// The legacy exports' connection; guarded by the legacy lock.
KV_CONNECTION_ID g_legacyId = 0;

void Trace(LPCWSTR exportName) { KV_LOG(KV_LOG_INFO, kTag, u"%s", exportName); }

bool IsReady() {
    CKlvclntApp* app = TheApp();
    return app != nullptr && app->IsReady();
}

std::u16string Trim(std::u16string_view text) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; };
    size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return std::u16string(text.substr(first, last - first));
}

}  // namespace

KV_EXPORT int32_t InitializeDLL(uint32_t mode) {
    Trace(u"InitializeDLL");
    kv::host::PrepareModule();
    CActCtxActivator activator;
    {
        std::lock_guard<std::recursive_mutex> guard(kv::host::InitLock());
        // A second start while a UI thread exists is outside the host's contract: refused, so that
        // there is never a second UI thread.
        if (g_uiThread != nullptr) return 0;
        auto* thread = new (std::nothrow)
            CWinThread(&CKlvclntApp::UIThreadProc, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(mode)));
        if (thread == nullptr) return 0;
        thread->m_bAutoDelete = FALSE;
        if (!thread->CreateThread(CREATE_SUSPENDED)) {
            delete thread;
            return 0;
        }
        g_uiThread = thread;
        thread->ResumeThread();
    }
    LONG status = kv::host::UIThreadStatus().load();
    while (status == kv::host::kUIThreadPending) {
        Sleep(1);
        status = kv::host::UIThreadStatus().load();
    }
    return status == kv::host::kUIThreadReady ? 1 : 0;
}

KV_EXPORT int32_t FinalizeDLL() {
    Trace(u"FinalizeDLL");
    CWinThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(kv::host::InitLock());
        thread = g_uiThread;
        g_uiThread = nullptr;
    }
    if (thread == nullptr) return 0;
    const kv::host::HostTimings timings = kv::host::GetHostTimings();
    PostThreadMessageW(thread->m_nThreadID, WM_QUIT, 0, 0);
    Sleep(0);
    for (;;) {
        const DWORD waited = WaitForSingleObject(thread->m_hThread, timings.finalizeSliceMs);
        if (waited != WAIT_TIMEOUT) break;
        if (kv::host::UIThreadFinished().load() != 0) break;
    }
    // The finished flag is the procedure's last step, but the thread object still decides its
    // auto-delete after it: the object goes only once the thread has really ended.
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
    kv::host::UIThreadStatus().store(kv::host::kUIThreadPending);
    kv::host::UIThreadFinished().store(0);
    Sleep(timings.finalizeSettleMs);
    return 1;
}

KV_EXPORT int32_t OpenDLLEx(KV_CONNECTION_ID* id) {
    Trace(u"OpenDLLEx");
    if (id == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *id = 0;
    CKlvclntAppImp* imp = TheAppImp();
    if (!IsReady() || imp == nullptr) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    const ConnectionId allocated = imp->AllocateConnectionId();
    if (allocated == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    *id = allocated;
    KV_LOG(KV_LOG_INFO, kTag, u"Connection %d opened.", static_cast<int>(allocated));
    if (!TheApp()->PostToMainWindow(KV_WM_OPEN_CONNECTION, 0, static_cast<LPARAM>(allocated))) return 0;
    SetLastError(ERROR_SUCCESS);
    return 1;
}

KV_EXPORT int32_t CloseDLLEx(KV_CONNECTION_ID id) {
    Trace(u"CloseDLLEx");
    if (id == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!IsReady()) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    KV_LOG(KV_LOG_INFO, kTag, u"Connection %d closed.", static_cast<int>(id));
    if (!TheApp()->PostToMainWindow(KV_WM_CLOSE_CONNECTION, 0, static_cast<LPARAM>(id))) return 0;
    SetLastError(ERROR_SUCCESS);
    return 1;
}

KV_EXPORT int32_t SendDLLEx(KV_CONNECTION_ID id, const void* data, uint32_t length) {
    Trace(u"SendDLLEx");
    if (id == 0 || data == nullptr || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!IsReady()) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    // A connection running a print job takes its data on its own worker; everything else goes
    // through the UI thread (the connection decides, so that its bytes keep their order). A host
    // thread whose previous call was for the same connection serves it alone, as a host with a
    // thread per connection does: it feeds the job's data itself. A thread that serves several
    // connections leaves their jobs to their workers, so that they run side by side.
    CKlvclntAppImp* imp = TheAppImp();
    std::shared_ptr<CVCConn> connection = imp != nullptr ? imp->FindConnection(id) : nullptr;
    thread_local KV_CONNECTION_ID lastConnection = 0;
    const bool servesItAlone = lastConnection == id;
    lastConnection = id;
    if (connection && servesItAlone && connection->FeedOnCaller(length, static_cast<const BYTE*>(data))) return 1;
    std::unique_ptr<SendRecord> record = connection ? connection->TakeChunk(length) : SendRecord::Make(length);
    if (!record) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::memcpy(record->data.get(), data, length);
    const CVCConn::Route route = connection ? connection->QueueForWorker(record) : CVCConn::Route::Post;
    if (route == CVCConn::Route::Queued) return 1;
    if (route == CVCConn::Route::Refused) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const bool counted = record->counted;
    const LPARAM key = kv::host::AddSendRecord(std::move(record));
    if (key != 0 && TheApp()->PostToMainWindow(KV_WM_CONNECTION_DATA, static_cast<WPARAM>(id), key)) return 1;
    const DWORD error = key == 0 ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY) : GetLastError();
    if (key != 0) kv::host::TakeSendRecord(key);  // freed here: the window will never see it
    if (counted) connection->PostFailed();
    SetLastError(error);
    return 0;
}

KV_EXPORT int32_t ReceiveDLLEx(KV_CONNECTION_ID id, void* buffer, uint32_t size, uint32_t* received) {
    CKlvclntAppImp* imp = TheAppImp();
    // The shared reference keeps the connection object alive while this thread reads from it, even
    // when the UI thread deletes the table meanwhile.
    std::shared_ptr<CVCConn> connection = imp != nullptr ? imp->FindConnection(id) : nullptr;
    if (!connection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    connection->Receive(static_cast<BYTE*>(buffer), size, received);
    return buffer != nullptr && received != nullptr ? 1 : 0;
}

KV_EXPORT int32_t OpenDLL() {
    Trace(u"OpenDLL");
    std::lock_guard<std::recursive_mutex> guard(kv::host::LegacyLock());
    if (g_legacyId != 0) {
        CloseDLLEx(g_legacyId);
        g_legacyId = 0;
    }
    if (OpenDLLEx(&g_legacyId)) return 0;
    g_legacyId = 0;
    return -1;
}

KV_EXPORT int32_t CloseDLL() {
    Trace(u"CloseDLL");
    std::lock_guard<std::recursive_mutex> guard(kv::host::LegacyLock());
    if (g_legacyId != 0) {
        CloseDLLEx(g_legacyId);
        g_legacyId = 0;
    }
    return 0;
}

KV_EXPORT int32_t SendDLL(uint32_t length, const void* data) {
    Trace(u"SendDLL");
    std::lock_guard<std::recursive_mutex> guard(kv::host::LegacyLock());
    if (g_legacyId == 0) return -1;
    return SendDLLEx(g_legacyId, data, length) ? 0 : -1;
}

KV_EXPORT int32_t ReceiveDLL(void* buffer, uint32_t size, uint32_t* received) {
    std::lock_guard<std::recursive_mutex> guard(kv::host::LegacyLock());
    if (g_legacyId == 0) return -1;
    return ReceiveDLLEx(g_legacyId, buffer, size, received) ? 0 : -1;
}

KV_EXPORT int32_t GetVersionDLL(uint32_t* version) {
    if (version == nullptr) return -1;
    *version = kInterfaceVersion;
    return 0;
}

KV_EXPORT int32_t CleanDLL() { return 0; }

KV_EXPORT int32_t FilterMsgDLL() { return 0; }

KV_EXPORT void KVCSetup(void* window, void* instance, const char* commandLine, int32_t show) {
    std::u16string converted;
    bool haveText = false;
    if (commandLine != nullptr) {
        const size_t length = std::strlen(commandLine);
        if (length + 1 <= kMaxSetupCommandLineChars) {
            converted.assign(length + 1, u'\0');
            const int written = MultiByteToWideChar(CP_ACP, 0, commandLine, static_cast<int>(length + 1),
                                                              converted.data(), static_cast<int>(length + 1));
            haveText = written > 0;
        }
    }
    KVCSetupW(window, instance, haveText ? converted.c_str() : nullptr, show);
}

KV_EXPORT void KVCSetupW(void* /*window*/, void* /*instance*/, const char16_t* commandLine, int32_t /*show*/) {
    kv::host::PrepareModule();
    const std::u16string text = Trim(commandLine != nullptr ? std::u16string_view(commandLine) : std::u16string_view());
    CKlvclntApp* app = TheApp();
    CKlvclntAppImp* imp = TheAppImp();
    if (app == nullptr || imp == nullptr) return;
    if (!app->StartApplication() || app->GetMainWnd() == nullptr) return;
    CKelvWnd* window = app->GetMainWnd();
    HWND hidden = window->GetSafeHwnd();

    if (text.empty()) {
        if (imp->IsGuiRestricted() && !imp->IsAdmin()) {
            KV_LOG(KV_LOG_ERROR, kTag, u"RestrictGUI is set but caller is no admin. KVCSetup is not allowed to run.");
            CKelvWnd::KVMessageBox(kv::config::LoadResourceText(19).c_str(), kv::config::LoadResourceText(10).c_str(),
                                   MB_ICONERROR);
            return;
        }
        if (!imp->CreatePrinterList()) return;
        BringWindowToTop(hidden);
        SendMessageW(hidden, KV_WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
        // Without a sheet there is no close to wait for.
        if (window->GetSheet() == nullptr) return;
        MSG msg{};
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            if (msg.message == KV_WM_SHEET_CLOSED) break;
        }
        return;
    }
    if (kv::text::EqualsNoCase(text, u"running")) return;

    WCHAR title[512] = {};
    GetWindowTextW(hidden, title, 512);
    const std::u16string ownTitle(title);
    SetWindowTextW(hidden, (ownTitle + u"_").c_str());
    HWND running = FindWindowW(nullptr, ownTitle.c_str());
    // The running instance lives in another process: a message can only be posted there.
    if (running != nullptr && !ownTitle.empty()) PostMessageW(running, WM_SYSCOMMAND, KV_SC_CONFIGURATION, 0);
    GetWindowTextW(hidden, title, 512);
}
