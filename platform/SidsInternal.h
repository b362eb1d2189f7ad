#pragma once
// What the stand-in's SID calls answer from, shared with the tests' controls of it: the groups of
// the process token, the failure the account lookup gives, and the accounts a name lookup finds.
#include <mutex>
#include <string>
#include <vector>

#include "platform/sids.h"

namespace kv::platform::detail {

struct GroupState {
    std::mutex lock;  // guards every field
    bool administrator = false;  // the token holds BUILTIN\Administrators
    DWORD administratorAttributes = SE_GROUP_ENABLED;
    DWORD lookupFailure = 0;  // every LookupAccountSidW fails with it while non-zero
};
GroupState& TokenGroups();

// The accounts LookupAccountNameW finds beside the service accounts.
struct NamedAccount {
    std::u16string domain, name, sidText;
    SID_NAME_USE use;
};
struct NamedAccounts {
    std::mutex lock;  // guards accounts
    std::vector<NamedAccount> accounts;
};
NamedAccounts& AccountNames();

}  // namespace kv::platform::detail
