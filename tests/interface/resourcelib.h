#pragma once
// Test controls of the named resources (platform/resourcelib.h).
#include "platform/resourcelib.h"

namespace kv::platform {

// Makes the next `times` calls of one step fail with `error`, after letting `skip` calls through.
// Reset clears every injected failure.
void FailResourceStepForTesting(ResourceStep step, DWORD error, unsigned times = 1, unsigned skip = 0);
void ResetResourceFailuresForTesting();

}  // namespace kv::platform
