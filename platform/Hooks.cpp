// Message hooks (WH_GETMESSAGE, WH_CBT), per thread.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <map>
#include <mutex>
#include <vector>

#include "platform/WindowInternal.h"
#include "platform/input.h"

namespace {

struct Hook {
    HHOOK handle = nullptr;
    DWORD threadId = 0;
    int type = 0;
    HOOKPROC proc = nullptr;
    std::uint64_t order = 0;
};

// g_hooksLock guards g_hooks. Procedures are called without it, so they may hook and unhook.
std::mutex g_hooksLock;
std::map<HHOOK, Hook>& Hooks() {
    static auto* hooks = new std::map<HHOOK, Hook>;  // never destroyed: threads may end during exit
    return *hooks;
}
std::uint64_t g_nextOrder = 1;
ULONG_PTR g_nextHandle = 0x70000;

// The thread's hooks of one type, newest first.
std::vector<Hook> Chain(DWORD threadId, int type) {
    std::vector<Hook> chain;
    std::lock_guard<std::mutex> lock(g_hooksLock);
    for (const auto& [handle, hook] : Hooks()) {
        if (hook.threadId == threadId && hook.type == type) chain.push_back(hook);
    }
    std::sort(chain.begin(), chain.end(), [](const Hook& a, const Hook& b) { return a.order > b.order; });
    return chain;
}

LRESULT CallChain(int type, int code, WPARAM wParam, LPARAM lParam) {
    const std::vector<Hook> chain = Chain(GetCurrentThreadId(), type);
    // The newest hook runs; it passes the call on with CallNextHookEx.
    return chain.empty() ? 0 : chain.front().proc(code, wParam, lParam);
}

}  // namespace

namespace kv::platform::detail {

LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam) { return CallChain(WH_CBT, code, wParam, lParam); }

void CallGetMessageHooks(MSG* msg, bool removed) {
    CallChain(WH_GETMESSAGE, HC_ACTION, removed ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(msg));
}

}  // namespace kv::platform::detail

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    if (idHook != WH_GETMESSAGE && idHook != WH_CBT) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (threadId == 0) threadId = GetCurrentThreadId();
    // Thread IDs are the kernel's: a thread of this process is listed under /proc/self/task.
    const std::string task = "/proc/self/task/" + std::to_string(threadId);
    if (threadId != GetCurrentThreadId() && access(task.c_str(), F_OK) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_hooksLock);
    Hook hook{reinterpret_cast<HHOOK>(g_nextHandle), threadId, idHook, proc, g_nextOrder++};
    g_nextHandle += 4;
    Hooks()[hook.handle] = hook;
    return hook.handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    if (Hooks().erase(hook) == 0) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    Hook current;
    {
        std::lock_guard<std::mutex> lock(g_hooksLock);
        auto it = Hooks().find(hook);
        if (it == Hooks().end()) return 0;
        current = it->second;
    }
    for (const Hook& next : Chain(current.threadId, current.type)) {
        if (next.order < current.order) return next.proc(code, wParam, lParam);
    }
    return 0;
}
