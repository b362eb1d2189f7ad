// Activation contexts as recorded no-ops (see actctx.h).
#include <mutex>

#include "platform/ActCtxInternal.h"
#include "platform/BoundedRecord.h"
#include "platform/actctx.h"
#include "platform/modules.h"

namespace kv::platform {

namespace detail {
// Answers the activation context calls without activating anything: each call notes its name in a
// bounded record, and what else is kept is a reference count and a cookie counter in one shared
// ActCtxState. QueryActCtxW hands out the address of a static marker as the context, and
// AddRefActCtx and ReleaseActCtx count only for that handle. The state is allocated once and not
// destroyed, so calls made during exit still find it. Record takes and drops the state's lock
// itself, so its callers take the lock only after it returns.
ActCtxState& ActivationContexts() {
    static ActCtxState* state = new ActCtxState;  // used by code that runs at exit
    return *state;
}
}  // namespace detail

namespace {

detail::ActCtxState& State() { return detail::ActivationContexts(); }

// The one context of this module: any distinct non-null value; nothing is behind it.
HANDLE ModuleContext() {
    static int marker;
    return &marker;
}

void Record(const char* name) {
    std::lock_guard<std::mutex> guard(State().lock);
    kv::platform::AppendToRecord(State().calls, std::string(name));
}

}  // namespace

}  // namespace kv::platform

BOOL QueryActCtxW(DWORD /*flags*/, HANDLE /*actCtx*/, void* /*subInstance*/, ULONG infoClass, void* buffer,
                  SIZE_T bufferSize, SIZE_T* written) {
    kv::platform::Record("QueryActCtxW");
    if (infoClass != ActivationContextBasicInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Set before the buffer is checked, so a caller can pass a null buffer to learn the size and
    // then call again.
    if (written != nullptr) *written = sizeof(ACTIVATION_CONTEXT_BASIC_INFORMATION);
    if (buffer == nullptr || bufferSize < sizeof(ACTIVATION_CONTEXT_BASIC_INFORMATION)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* info = static_cast<ACTIVATION_CONTEXT_BASIC_INFORMATION*>(buffer);
    info->hActCtx = kv::platform::ModuleContext();
    info->dwFlags = 0;
    return TRUE;
}

void AddRefActCtx(HANDLE actCtx) {
    kv::platform::Record("AddRefActCtx");
    if (actCtx != kv::platform::ModuleContext()) return;
    // Taken only after Record has returned: the mutex is not recursive, and Record would lock it a
    // second time.
    std::lock_guard<std::mutex> guard(kv::platform::State().lock);
    ++kv::platform::State().references;
}

void ReleaseActCtx(HANDLE actCtx) {
    kv::platform::Record("ReleaseActCtx");
    if (actCtx != kv::platform::ModuleContext()) return;
    std::lock_guard<std::mutex> guard(kv::platform::State().lock);
    // A surplus release leaves the count at zero instead of going below it.
    if (kv::platform::State().references > 0) --kv::platform::State().references;
}

BOOL ActivateActCtx(HANDLE /*actCtx*/, ULONG_PTR* cookie) {
    kv::platform::Record("ActivateActCtx");
    if (cookie == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The lock makes the read and the increment one step, so two threads are not given the same
    // cookie.
    std::lock_guard<std::mutex> guard(kv::platform::State().lock);
    *cookie = kv::platform::State().nextCookie++;
    return TRUE;
}

BOOL DeactivateActCtx(DWORD /*flags*/, ULONG_PTR /*cookie*/) {
    kv::platform::Record("DeactivateActCtx");
    return TRUE;
}

namespace {
using kv::platform::ToFarProc;
// The module looks these up at run time, next to SetDllDirectoryW.
const kv::platform::SystemModuleRegistrar g_kernel32ActCtx(
    u"Kernel32.dll", {{"QueryActCtxW", ToFarProc(&QueryActCtxW)},
                      {"AddRefActCtx", ToFarProc(&AddRefActCtx)},
                      {"ReleaseActCtx", ToFarProc(&ReleaseActCtx)},
                      {"ActivateActCtx", ToFarProc(&ActivateActCtx)},
                      {"DeactivateActCtx", ToFarProc(&DeactivateActCtx)}});
}  // namespace
