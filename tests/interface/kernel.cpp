/*
 * Replaces the clock and the state folder that the platform layer uses, each under its own lock.
 */
#include "tests/interface/kernel.h"

#include <memory>
#include <mutex>

#include "platform/KernelInternal.h"

namespace kv::platform {

void SetClockForTesting(const Clock* clock) {
    // The clock is copied before the lock is taken, so the caller's object need not outlive the
    // call; null stores no clock.
    std::shared_ptr<const Clock> copy = clock ? std::make_shared<const Clock>(*clock) : nullptr;
    detail::ClockState& state = detail::TheClockState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.clock = std::move(copy);
}

void SetStateDirForTesting(const std::string& dir) {
    detail::StateDirState& state = detail::TheStateDirState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.chosen = dir;
}

}  // namespace kv::platform
