/*
 * Reads and resets the recorded activation context calls and reference count, which share one
 * state and one lock.
 */
#include "tests/interface/actctx.h"

#include "platform/ActCtxInternal.h"

namespace kv::platform {

std::vector<std::string> ActivationContextCalls() {
    auto& state = detail::ActivationContexts();
    std::lock_guard<std::mutex> guard(state.lock);
    // The copy is made while the lock is held, so later calls do not change the caller's list.
    return state.calls;
}

long ActivationContextReferences() {
    auto& state = detail::ActivationContexts();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.references;
}

void ResetActivationContextsForTesting() {
    auto& state = detail::ActivationContexts();
    std::lock_guard<std::mutex> guard(state.lock);
    state.calls.clear();
    state.references = 0;
}

}  // namespace kv::platform
