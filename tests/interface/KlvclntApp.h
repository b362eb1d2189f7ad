#pragma once
// The module's start and shut-down waits, as tests shorten them.
#include "host/KlvclntApp.h"

namespace kv::host {

void SetHostTimingsForTesting(const HostTimings& timings);

}  // namespace kv::host
