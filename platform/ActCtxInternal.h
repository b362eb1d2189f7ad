#pragma once
// The record of the activation-context calls, shared by the calls and the tests' readers of it.
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kv::platform::detail {
struct ActCtxState {
    std::mutex lock;  // guards calls, references, nextCookie
    std::vector<std::string> calls;  // each call by its name, oldest first
    long references = 0;             // held on the fixed context beyond its own
    ULONG_PTR nextCookie = 1;
};
ActCtxState& ActivationContexts();
}  // namespace kv::platform::detail
