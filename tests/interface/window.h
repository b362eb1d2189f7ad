#pragma once
// The windows' recorded screen state as tests set and read it.
#include "platform/window.h"

namespace kv::platform {

// The cursor position GetCursorPos reports.
void SetCursorPosForTesting(POINT point);
// Number of SetForegroundWindow calls since start, for tests of code that must bring a window to the front.
unsigned ForegroundRequestCount();

}  // namespace kv::platform
