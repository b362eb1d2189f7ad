// The service control manager stand-in and alertable sleeps.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/SpoolerState.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// ---- alertable sleeps ----

struct ThreadQueue {
    // Calls waiting for one thread, oldest first. QueueUserAPC and DeliverDue append to it, and
    // only that thread's alertable SleepEx empties it.
    std::deque<std::function<void()>> calls;
};

// One lock covers the call queues and the service handles, so SleepEx can check both and start
// waiting without missing a call queued in between. SpoolerPosition takes the spooler's lock while
// this one is held, so code holding the spooler's lock must not take this one.
struct ApcState {
    std::mutex lock;  // guards queues and every registration below
    std::condition_variable queued;
    std::map<DWORD, ThreadQueue> queues;
};

ApcState& Apcs() {
    static ApcState* state = new ApcState;  // never destroyed: threads may still sleep at exit
    return *state;
}

// ---- services ----

struct ServiceHandle {
    // Tells the two kinds of handle in the shared map apart: OpenServiceW accepts only manager
    // handles, NotifyServiceStatusChangeW only the others.
    bool manager = false;
    // Position of the last state this handle reported; 0 = none yet (see SpoolerPosition).
    ULONGLONG reported = 0;
    // True from NotifyServiceStatusChangeW until one report is queued. The caller must register
    // again for the next one.
    bool registered = false;
    DWORD mask = 0;
    SERVICE_NOTIFYW* notify = nullptr;
    // The thread that registered; reports are queued only when this thread sleeps alertably.
    DWORD thread = 0;
};

std::map<UINT_PTR, ServiceHandle>& Handles() {
    static auto* handles = new std::map<UINT_PTR, ServiceHandle>;  // guarded by Apcs().lock
    return *handles;
}
// Raised by 4 before each use, so the first handle is 0x9004 and values are not reused after a
// close.
UINT_PTR g_nextHandle = 0x9000;  // guarded by Apcs().lock

// The spooler's run as a number that grows with every state it passes through: each stop starts a
// new generation, so stopped in generation g is 2g and running in it 2g + 1.
ULONGLONG SpoolerPosition() {
    auto& s = kv::platform::spooler::detail::GetState();
    std::lock_guard guard(s.lock);
    return 2 * s.generation + (s.running ? 1 : 0);
}

// With Apcs().lock held: queues the report of every registration of `thread` that has one due.
void DeliverDue(DWORD thread) {
    ULONGLONG now = 0;
    bool known = false;
    for (auto& [value, handle] : Handles()) {
        if (!handle.registered || handle.thread != thread) continue;
        // The position is read at most once per pass, so all handles are judged against the same
        // state, and the spooler's lock is left alone when this thread has no registration.
        if (!known) {
            now = SpoolerPosition();
            known = true;
        }
        if (handle.reported == now) continue;
        // The first report is the state now; later ones walk every state passed since the last report.
        ULONGLONG next = handle.reported == 0 ? now : handle.reported + 1;
        DWORD bit = (next % 2) == 1 ? SERVICE_NOTIFY_RUNNING : SERVICE_NOTIFY_STOPPED;
        // Steps over states the mask does not ask for, but not beyond the current one. With 5
        // reported, 9 current and a mask for running only, 6 (stopped) is skipped and 7 (running)
        // is reported; the next registration then gets 9.
        while ((bit & handle.mask) == 0 && next < now) {
            ++next;
            bit = (next % 2) == 1 ? SERVICE_NOTIFY_RUNNING : SERVICE_NOTIFY_STOPPED;
        }
        // Stored even when no state matched, so the skipped states are not walked again. In that
        // case the registration stays active and waits for a later state.
        handle.reported = next;
        if ((bit & handle.mask) == 0) continue;
        SERVICE_NOTIFYW* notify = handle.notify;
        handle.registered = false;
        notify->dwNotificationStatus = ERROR_SUCCESS;
        notify->dwNotificationTriggered = bit;
        notify->ServiceStatus = SERVICE_STATUS_PROCESS{};
        notify->ServiceStatus.dwServiceType = 0x110;
        notify->ServiceStatus.dwCurrentState = bit == SERVICE_NOTIFY_RUNNING ? SERVICE_RUNNING : SERVICE_STOPPED;
        notify->ServiceStatus.dwProcessId = GetCurrentProcessId();
        // Only the pointer is captured, so the caller's buffer must stay alive until the callback
        // has run. The callback is queued rather than called here because the lock is held and it
        // may want to register again.
        Apcs().queues[thread].calls.push_back([notify] { notify->pfnNotifyCallback(notify); });
    }
}

template <class F>
FARPROC AsProc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// The name without a suffix leads to the same wide function, so a lookup by either name works.
const kv::platform::SystemModuleRegistrar g_advapi32(
    u"advapi32.dll", {
                         {"NotifyServiceStatusChange", AsProc(&NotifyServiceStatusChangeW)},
                         {"NotifyServiceStatusChangeW", AsProc(&NotifyServiceStatusChangeW)},
                     });

// How often an alertable sleep looks for service states: the spooler model does not wake sleepers.
constexpr auto kServicePoll = std::chrono::milliseconds(5);

}  // namespace

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
    if (!alertable) {
        Sleep(milliseconds);
        return 0;
    }
    const DWORD self = GetCurrentThreadId();
    const auto start = std::chrono::steady_clock::now();
    // For INFINITE the deadline is never consulted; the 0 merely keeps the sum meaningful.
    const auto deadline = start + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    ApcState& state = Apcs();
    std::unique_lock<std::mutex> guard(state.lock);
    for (;;) {
        // Runs before the queue is examined, so a report that is already due is delivered in this
        // same pass. Even a timeout of 0 gets one such pass before SleepEx returns.
        DeliverDue(self);
        auto& calls = state.queues[self].calls;
        if (!calls.empty()) {
            std::deque<std::function<void()>> run;
            // Takes the whole batch under the lock and runs it unlocked, so a call may itself
            // queue calls or register for notifications. Whatever it adds waits for the next
            // alertable sleep.
            run.swap(calls);
            guard.unlock();
            for (auto& call : run) call();
            // Having run calls ends the sleep, even if much of the requested time is left.
            return WAIT_IO_COMPLETION;
        }
        const auto now = std::chrono::steady_clock::now();
        if (milliseconds != INFINITE && now >= deadline) return 0;
        auto until = now + kServicePoll;
        // Shortens the last wait: with 3 ms left it waits 3 ms, not the full 5.
        if (milliseconds != INFINITE && until > deadline) until = deadline;
        // Releases the lock while waiting. QueueUserAPC can end the wait early, and any wakeup,
        // spurious ones included, just repeats the checks above.
        state.queued.wait_until(guard, until);
    }
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data) {
    const DWORD id = GetThreadId(thread);
    if (function == nullptr || id == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    ApcState& state = Apcs();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.queues[id].calls.push_back([function, data] { function(data); });
    }
    // All sleepers share one condition variable, so all are woken and each looks at its own queue.
    state.queued.notify_all();
    return 1;
}

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD /*desiredAccess*/) {
    // A null or empty machine name means the local machine. The database may be null or
    // ServicesActive in any letter case; an empty database name is refused.
    if ((machineName != nullptr && machineName[0] != 0) ||
        (databaseName != nullptr && !kv::text::EqualsNoCase(std::u16string_view(databaseName), u"ServicesActive"))) {
        SetLastError(machineName != nullptr && machineName[0] != 0 ? RPC_S_SERVER_UNAVAILABLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Apcs().lock);
    const UINT_PTR value = (g_nextHandle += 4);
    Handles()[value].manager = true;
    return reinterpret_cast<SC_HANDLE>(value);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD /*desiredAccess*/) {
    std::lock_guard<std::mutex> guard(Apcs().lock);
    auto it = Handles().find(reinterpret_cast<UINT_PTR>(manager));
    if (it == Handles().end() || !it->second.manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (serviceName == nullptr || !kv::text::EqualsNoCase(std::u16string_view(serviceName), u"Spooler")) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    const UINT_PTR value = (g_nextHandle += 4);
    Handles()[value] = ServiceHandle{};
    return reinterpret_cast<SC_HANDLE>(value);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    std::lock_guard<std::mutex> guard(Apcs().lock);
    // Also drops a registration that has not reported yet. A report already queued no longer
    // depends on the handle and still runs.
    if (Handles().erase(reinterpret_cast<UINT_PTR>(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD notifyMask, SERVICE_NOTIFYW* notifyBuffer) {
    // Errors are given as the return value here; the last error is not set.
    if (notifyBuffer == nullptr || notifyBuffer->pfnNotifyCallback == nullptr ||
        notifyBuffer->dwVersion != SERVICE_NOTIFY_STATUS_CHANGE || notifyMask == 0)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(Apcs().lock);
    auto it = Handles().find(reinterpret_cast<UINT_PTR>(service));
    if (it == Handles().end() || it->second.manager) return ERROR_INVALID_HANDLE;
    // Registering again replaces the handle's mask, buffer and thread but keeps `reported`, so
    // states passed between two registrations are still delivered. On a handle that has reported
    // nothing, the current state is due at once if the mask includes it.
    ServiceHandle& handle = it->second;
    handle.registered = true;
    handle.mask = notifyMask;
    handle.notify = notifyBuffer;
    handle.thread = GetCurrentThreadId();
    return ERROR_SUCCESS;
}
