/*
 * Overrides the session id, user name lookup and precise clock in one shared state, under its
 * lock. Each setting stays until it is set again or reset.
 */
#include "tests/interface/session.h"

#include <mutex>

#include "platform/SessionInternal.h"

namespace kv::platform {

void SetSessionForTesting(DWORD sessionId, bool fails) {
    auto& state = detail::Session();
    std::lock_guard<std::mutex> guard(state.lock);
    state.session = sessionId;
    state.sessionFails = fails;
}

void SetUserNameFailureForTesting(DWORD error) {
    auto& state = detail::Session();
    std::lock_guard<std::mutex> guard(state.lock);
    state.userNameError = error;
}

void SetPreciseFileTimeForTesting(std::function<ULONGLONG()> clock) {
    auto& state = detail::Session();
    std::lock_guard<std::mutex> guard(state.lock);
    // The callable is kept after this returns, so whatever it captures by reference must live
    // until the clock is replaced or reset.
    state.clock = std::move(clock);
}

void ResetSessionForTesting() {
    auto& state = detail::Session();
    std::lock_guard<std::mutex> guard(state.lock);
    state.session = 1;
    state.sessionFails = false;
    state.userNameError = 0;
    state.clock = nullptr;
}

}  // namespace kv::platform
