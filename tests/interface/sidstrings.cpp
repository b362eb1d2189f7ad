/*
 * Adds to and empties the shared list of named accounts, holding the list's own lock for each
 * change. Entries are appended without a duplicate check, so a repeated name stays as a second
 * entry.
 */
#include "tests/interface/sidstrings.h"

#include <mutex>

#include "platform/SidsInternal.h"

namespace kv::platform {

void DefineAccountForTesting(const std::u16string& domain, const std::u16string& name, const std::u16string& sidText,
                             SID_NAME_USE use) {
    auto& named = detail::AccountNames();
    std::lock_guard<std::mutex> guard(named.lock);
    named.accounts.push_back(detail::NamedAccount{domain, name, sidText, use});
}

void ResetAccountsForTesting() {
    auto& named = detail::AccountNames();
    std::lock_guard<std::mutex> guard(named.lock);
    named.accounts.clear();
}

}  // namespace kv::platform
