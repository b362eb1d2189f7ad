#include "tests/interface/security.h"

#include <mutex>

#include "platform/SecurityToken.h"
#include "platform/kernel.h"

namespace kv::platform {

void SetProcessTokenPrivilegesForTesting(const std::vector<TokenPrivilegeSetting>& privileges) {
    // The token object stays the same, so handles opened before see the new set, as they would see
    // a change made through another handle.
    auto token = ProcessToken();
    auto fresh = MakeToken(privileges);
    std::lock_guard<std::mutex> guard(token->lock);
    token->privileges = fresh->privileges;
}

std::vector<TokenPrivilegeSetting> ProcessTokenPrivilegesForTesting() {
    auto token = ProcessToken();
    std::vector<TokenPrivilegeSetting> result;
    std::lock_guard<std::mutex> guard(token->lock);
    for (const auto& [key, attributes] : token->privileges)
        result.push_back({PrivilegeNameFromLuid(key), (attributes & SE_PRIVILEGE_ENABLED) != 0});
    return result;
}

void SetThreadTokenPrivilegesForTesting(const std::vector<TokenPrivilegeSetting>& privileges) {
    SetThreadToken(GetCurrentThreadId(), MakeToken(privileges));
}

void ClearThreadTokenForTesting() { SetThreadToken(GetCurrentThreadId(), nullptr); }

void ResetTokensForTesting() {
    SetProcessTokenPrivilegesForTesting(detail::UserPrivileges());
    auto& state = detail::Tokens();
    std::lock_guard<std::mutex> guard(state.lock);
    state.threads.clear();
}

}  // namespace kv::platform
