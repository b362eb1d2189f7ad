/*
 * Sets whether the process token counts as an administrator's, with which group attributes, and
 * whether account lookups fail, all in one shared state under its lock.
 */
#include "tests/interface/sids.h"

#include <mutex>

#include "platform/SidsInternal.h"

namespace kv::platform {

void SetProcessTokenAdministratorForTesting(bool administrator, DWORD attributes) {
    auto& groups = detail::TokenGroups();
    std::lock_guard<std::mutex> guard(groups.lock);
    groups.administrator = administrator;
    groups.administratorAttributes = attributes;
}

void SetAccountLookupFailureForTesting(DWORD error) {
    auto& groups = detail::TokenGroups();
    std::lock_guard<std::mutex> guard(groups.lock);
    groups.lookupFailure = error;
}

void ResetTokenGroupsForTesting() {
    auto& groups = detail::TokenGroups();
    std::lock_guard<std::mutex> guard(groups.lock);
    groups.administrator = false;
    // The attributes are reset along with the flag, so a later test does not inherit them.
    groups.administratorAttributes = SE_GROUP_ENABLED;
    groups.lookupFailure = 0;
}

}  // namespace kv::platform
