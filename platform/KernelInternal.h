#pragma once
// The replaceable clock behind the time functions (Time.cpp) and the chosen state folder (StateDir.cpp).
// Not for the system's code.
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel.h"

namespace kv::platform::detail {

struct ClockState {
    std::mutex lock;  // guards `clock`
    std::shared_ptr<const Clock> clock;  // null: the real clocks
};
ClockState& TheClockState();

struct StateDirState {
    std::mutex lock;  // guards `chosen`
    std::string chosen;  // empty: the environment's choice
};
StateDirState& TheStateDirState();

}  // namespace kv::platform::detail
