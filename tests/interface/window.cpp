/*
 * Sets the recorded cursor under the tables' lock; the foreground request counter is atomic and is
 * read without it.
 */
#include "tests/interface/window.h"

#include <mutex>

#include "platform/WindowTable.h"

namespace kv::platform {

void SetCursorPosForTesting(POINT point) {
    std::lock_guard<std::mutex> lock(detail::TheTables().lock);
    detail::TheTables().cursor = point;
}

unsigned ForegroundRequestCount() { return detail::TheTables().foregroundRequests.load(); }

}  // namespace kv::platform
