/*
 * Sets the limits that make streams fail and counts live blocks, all in the block table under its
 * lock.
 */
#include "tests/interface/hglobal.h"

#include <mutex>

#include "platform/HGlobalInternal.h"

namespace kv::platform {

using detail::Blocks;

void FailStreamCreationForTesting(unsigned times, unsigned skip) {
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    // With times 2 and skip 1, the first creation succeeds, the next two fail and the fourth
    // succeeds.
    table.failTimes = times;
    table.failSkip = skip;
}

void SetStreamWriteLimitForTesting(ULONG bytes) {
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    table.writeLimit = bytes;
}

void ResetHGlobalForTesting() {
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    // Only the failure settings are reset; blocks still allocated stay in the live count.
    table.failTimes = 0;
    table.failSkip = 0;
    table.writeLimit = 0xFFFFFFFFu;
}

std::size_t LiveHGlobalCountForTesting() {
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.blocks.size();
}

}  // namespace kv::platform
