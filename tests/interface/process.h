#pragma once
// What tests read of the processes platform/process.h started.
#include <vector>

#include "platform/process.h"

namespace kv::platform {
// Every process started since the last reset, oldest first.
std::vector<StartedProcess> StartedProcessesForTesting();
void ResetStartedProcessesForTesting();
}  // namespace kv::platform
