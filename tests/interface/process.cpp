/*
 * Copies out or clears the shared record of started processes under its lock; clearing the record
 * does not end a process.
 */
#include "tests/interface/process.h"

#include <mutex>

#include "platform/ProcessesInternal.h"

namespace kv::platform {

std::vector<StartedProcess> StartedProcessesForTesting() {
    auto& t = detail::Processes();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.started;
}

void ResetStartedProcessesForTesting() {
    auto& t = detail::Processes();
    std::lock_guard<std::mutex> guard(t.lock);
    t.started.clear();
}

}  // namespace kv::platform
