/*
 * Sets up and reads the shared logon state behind detail::Lsa(): accounts, an account name
 * override, counters and an injected revert failure. Each function holds the state's lock for its
 * whole body, so code taking the same lock sees values set together as one change.
 */
#include "tests/interface/logon.h"

#include <mutex>

#include "platform/LogonInternal.h"

namespace kv::platform {

void DefineAccountForTesting(const TestAccount& account) {
    auto& s = detail::Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    s.accounts.push_back(account);
}

void SetProcessAccountNameForTesting(const std::u16string& name) {
    auto& s = detail::Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    s.processAccountOverride = name;
}

LsaStats LsaStatsForTesting() {
    auto& s = detail::Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    LsaStats stats = s.stats;
    // Both open counts are taken from the live tables at this moment, so clearing the stored
    // counters cannot hide a leak.
    stats.openHandles = s.lsaHandles.size();
    stats.openBuffers = s.buffers.size();
    return stats;
}

void SetRevertFailureForTesting(DWORD error, unsigned succeedFirst) {
    auto& s = detail::Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    s.revertFailure = error;
    s.revertsBeforeFailure = succeedFirst;
}

void ResetLogonForTesting() {
    auto& s = detail::Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    s.accounts.clear();
    s.processAccountOverride.clear();
    s.stats = LsaStats{};
    s.revertFailure = 0;
    s.revertsBeforeFailure = 0;
    // Handles and buffers stay: a test that leaked one should see it in the counts.
}

}  // namespace kv::platform
