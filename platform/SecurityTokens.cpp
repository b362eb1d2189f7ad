// Process and thread tokens of the stand-in and their handles.
#include <mutex>

#include "platform/SecurityToken.h"
#include "platform/kernel.h"

namespace kv::platform {
namespace detail {

// Keeps one process token and a map of impersonation tokens by thread id, and gives out handles
// that share them. OpenProcessToken and OpenThreadToken clear the caller's handle, check which
// process or thread is meant, fetch the token through ProcessToken or ThreadToken and let HandOut
// register a handle for it. The process token is built on first request from the normal user's
// privileges, while a thread has an entry only between a SetThreadToken call with a token and one
// with null. One mutex guards both, and it is released before a handle is registered.
TokenState& Tokens() {
    static TokenState* state = new TokenState;  // outlives every static destructor that might ask
    return *state;
}

// Only the change-notify privilege is on.
const std::vector<TokenPrivilegeSetting>& UserPrivileges() {
    static const std::vector<TokenPrivilegeSetting> privileges = {
        {u"SeShutdownPrivilege", false},   {u"SeChangeNotifyPrivilege", true},
        {u"SeUndockPrivilege", false},     {u"SeIncreaseWorkingSetPrivilege", false},
        {u"SeTimeZonePrivilege", false},
    };
    return privileges;
}

}  // namespace detail

namespace {

// Matches only the value GetCurrentProcess returns; OpenProcessToken answers any other handle with
// ERROR_INVALID_HANDLE.
bool IsCurrentProcess(HANDLE process) { return process == GetCurrentProcess(); }

// Writes `out` only on success. Both callers have already set it to null, so a failed registration
// leaves null there.
BOOL HandOut(std::shared_ptr<AccessToken> token, DWORD access, PHANDLE out) {
    HANDLE handle = RegisterHandle(std::make_shared<TokenHandleObject>(std::move(token), access));
    if (handle == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *out = handle;
    return TRUE;
}

}  // namespace

std::shared_ptr<AccessToken> MakeToken(const std::vector<TokenPrivilegeSetting>& privileges) {
    auto token = std::make_shared<AccessToken>();
    for (const auto& p : privileges) {
        LUID luid{};
        // A name the privilege table does not know is skipped, so the token can hold fewer entries
        // than the list.
        if (!PrivilegeLuidFromName(p.name, luid)) continue;
        // An attribute value of 0 still records the privilege as held, just not enabled. If a name
        // is listed twice, the later entry wins.
        token->privileges[LuidKey(luid)] = p.enabled ? (SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT) : 0;
    }
    return token;
}

std::shared_ptr<AccessToken> MakeUserToken() { return MakeToken(detail::UserPrivileges()); }

std::shared_ptr<AccessToken> ProcessToken() {
    auto& state = detail::Tokens();
    std::lock_guard<std::mutex> guard(state.lock);
    // Created under the lock, so two threads that ask first at the same time still share one
    // token.
    if (!state.process) state.process = MakeUserToken();
    return state.process;
}

std::shared_ptr<AccessToken> ThreadToken(DWORD threadId) {
    auto& state = detail::Tokens();
    std::lock_guard<std::mutex> guard(state.lock);
    const auto it = state.threads.find(threadId);
    return it == state.threads.end() ? nullptr : it->second;
}

void SetThreadToken(DWORD threadId, std::shared_ptr<AccessToken> token) {
    auto& state = detail::Tokens();
    std::lock_guard<std::mutex> guard(state.lock);
    if (token) {
        state.threads[threadId] = std::move(token);
    } else {
        state.threads.erase(threadId);
    }
}

}  // namespace kv::platform

using namespace kv::platform;

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    if (!IsCurrentProcess(process)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return HandOut(ProcessToken(), desiredAccess, token);
}

BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL /*openAsSelf*/, PHANDLE token) {
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    // The current thread's pseudo handle is turned into an id directly; other handles go through
    // GetThreadId, where 0 means the handle names no thread.
    const DWORD threadId = thread == GetCurrentThread() ? GetCurrentThreadId() : GetThreadId(thread);
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto impersonation = ThreadToken(threadId);
    // There is no fallback to the process token: a thread that does not impersonate gets
    // ERROR_NO_TOKEN.
    if (!impersonation) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    return HandOut(std::move(impersonation), desiredAccess, token);
}
