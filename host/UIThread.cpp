// The UI thread's procedure, the module preparation and the state shared with the exports.
#include <mutex>

#include "config/KVLocal.h"
#include "foundation/DebugLog.h"
#include "host/KelvWnd.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "protocol/AsyncPropertyRequest.h"
#include "protocol/Proto.h"

namespace kv::host {
namespace {

// Entry points come back as FARPROC; the detour through void(*)() keeps the cast warning-free.
template <class F>
F ProcAs(FARPROC proc) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

constexpr LPCWSTR kThreadWhere = u"..\\UIThread:22 [CKlvclntApp::UIThreadProc] ";
constexpr LPCWSTR kPrepareWhere = u"..\\UIThread:23 [PrepareModule] ";

}  // namespace

std::atomic<LONG>& UIThreadStatus() {
    static std::atomic<LONG> status{kUIThreadPending};
    return status;
}

std::atomic<LONG>& UIThreadFinished() {
    static std::atomic<LONG> finished{0};
    return finished;
}

HostTimingsState& TheHostTimings() {
    static auto* state = new HostTimingsState;  // never destroyed: FinalizeDLL may run during exit
    return *state;
}

HostTimings GetHostTimings() {
    HostTimingsState& state = TheHostTimings();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.timings;
}

void PrepareModule() {
    HMODULE kernel = LoadLibraryW(u"Kernel32.dll");
    if (kernel != nullptr) {
        using SetDllDirectoryProc = BOOL (*)(LPCWSTR);
        auto setDllDirectory = ProcAs<SetDllDirectoryProc>(GetProcAddress(kernel, "SetDllDirectoryW"));
        if (setDllDirectory != nullptr) {
            // An empty text takes the current folder out of the search order (binary planting).
            const BOOL result = setDllDirectory(u"");
            KV_LOG(KV_LOG_INFO, kPrepareWhere, u"Prevent Binary Planting by SetDllDirectory(). Result: %d", result);
        } else {
            KV_LOG(KV_LOG_INFO, kPrepareWhere,
                   u"Warning, no Prevention of Binary Planting. Function SetDllDirectory() not found in Kernel32.dll. "
                   u"Error: %d",
                   GetLastError());
        }
        FreeLibrary(kernel);
    } else {
        KV_LOG(KV_LOG_ERROR, kPrepareWhere,
               u"Warning, no Prevention of Binary Planting. Could not load Kernel32.dll. Error: %d", GetLastError());
    }
    HMODULE resources = nullptr;
    if (CKVLocal::SetLocalResources(kv::platform::ThisModuleHandle(), &resources, u"Client") && resources != nullptr)
        AfxSetResourceHandle(resources);
}

}  // namespace kv::host

UINT CKlvclntApp::UIThreadProc(LPVOID modeParameter) {
    using namespace kv::host;
    const auto mode = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(modeParameter));
    CKlvclntApp* app = TheApp();
    CKlvclntAppImp* imp = TheAppImp();
    // A failed or refused start tears down everything it built, the printer list included, so that
    // a later start builds a fresh one.
    auto fail = [&]() -> UINT {
        if (app != nullptr) app->StopApplication();
        if (imp != nullptr) imp->DeletePrinterList();
        UIThreadStatus().store(kUIThreadFailed);
        UIThreadFinished().store(1);
        return 1;
    };
    if (app == nullptr || imp == nullptr) return fail();
    if (app->IsReady()) {
        // Another thread of this process runs the application: nothing here may tear it down.
        UIThreadStatus().store(kUIThreadFailed);
        UIThreadFinished().store(1);
        return 1;
    }
    if (!app->StartApplication()) return fail();
    if (mode != 1) return fail();
    if (!imp->CreatePrinterList()) return fail();
    if (CKelvWnd* window = app->GetMainWnd()) window->ShowTrayIcon(TRUE, u" VC", 1);

    UIThreadStatus().store(kUIThreadReady);
    MSG msg{};
    for (;;) {
        // The idle step (the retry of pending deletions) runs whenever the queue has run dry.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) app->OnIdle(0);
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    if (CKelvWnd* window = app->GetMainWnd()) window->ShowTrayIcon(FALSE, nullptr, 1);
    // Property-request workers read the printer list and post their results to the window: both must
    // outlive every worker.
    KV_LOG(KV_LOG_INFO, kThreadWhere, u"Waiting for pending property request worker...");
    while (CAsyncPropertyRequest::RunningCount() > 0) Sleep(50);
    KV_LOG(KV_LOG_INFO, kThreadWhere, u"Waiting for pending property request worker finished.");
    app->StopApplication();
    // Requests whose engine went away first are deleted once their thread has ended; every worker is
    // past its work by now, so the last few threads end within moments.
    for (int tries = 0; CAsyncPropertyRequest::ReapAbandoned() > 0 && tries < 100; ++tries) Sleep(10);
    // A user-message thread sends its answer through its engine's link; none may outlive the module.
    if (!CProto::WaitForMessageBoxThreads(GetHostTimings().messageBoxWaitMs))
        KV_LOG(KV_LOG_ERROR, kThreadWhere, u"User message threads are still running at shut-down.");
    imp->DeletePrinterList();
    UIThreadFinished().store(1);
    return 0;
}
