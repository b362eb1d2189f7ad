#pragma once
// The state of the stand-in's local security authority, shared by its logon calls and the tests'
// controls of it.
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/logon.h"

namespace kv::platform::detail {

struct LsaState {
    std::mutex lock;  // guards everything below
    std::vector<TestAccount> accounts;
    std::u16string processAccountOverride;  // empty: the POSIX user's name
    std::unordered_set<UINT_PTR> lsaHandles;
    UINT_PTR nextLsaHandle = 0x7100;
    std::set<void*> buffers;
    LsaStats stats;
    DWORD revertFailure = 0;  // RevertToSelf fails with it once revertsBeforeFailure calls went through
    unsigned revertsBeforeFailure = 0;
};
LsaState& Lsa();

}  // namespace kv::platform::detail
