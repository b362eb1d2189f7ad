/*
 * Replaces the timings record as a whole while holding the lock stored beside it.
 */
#include "tests/interface/KlvclntApp.h"

#include <mutex>

namespace kv::host {

void SetHostTimingsForTesting(const HostTimings& timings) {
    HostTimingsState& state = TheHostTimings();
    std::lock_guard<std::mutex> guard(state.lock);
    state.timings = timings;
}

}  // namespace kv::host
