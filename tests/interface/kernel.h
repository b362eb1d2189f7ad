#pragma once
// The clocks and the state folder, as tests set them.
#include <string>

#include "platform/kernel.h"

namespace kv::platform {

// Replaces the clocks behind GetTickCount* and GetLocalTime/GetSystemTime; null restores the real ones.
void SetClockForTesting(const Clock* clock);

// Each case its own state folder; empty restores the environment's choice.
void SetStateDirForTesting(const std::string& dir);

}  // namespace kv::platform
