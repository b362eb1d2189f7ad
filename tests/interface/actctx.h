#pragma once
// What tests read of the activation contexts platform/actctx.h records.
#include <string>
#include <vector>

#include "platform/actctx.h"

namespace kv::platform {

// Every call as "QueryActCtxW", "AddRefActCtx", "ReleaseActCtx", "ActivateActCtx", "DeactivateActCtx",
// oldest first, and the references the fixed context holds beyond its own.
std::vector<std::string> ActivationContextCalls();
long ActivationContextReferences();
void ResetActivationContextsForTesting();

}  // namespace kv::platform
