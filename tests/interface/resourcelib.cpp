/*
 * Arms and clears injected failures for the steps of resource loading, kept in an array with one
 * slot per step.
 */
#include "tests/interface/resourcelib.h"

#include <mutex>

#include "platform/ResourceLibraryInternal.h"

namespace kv::platform {

using detail::Named;
using detail::ResourceFailure;

void FailResourceStepForTesting(ResourceStep step, DWORD error, unsigned times, unsigned skip) {
    auto& tables = Named();
    std::lock_guard<std::mutex> guard(tables.lock);
    // Replaces the step's earlier setting. With times 2 and skip 1, the first call passes and the
    // next two fail.
    tables.failures[static_cast<std::size_t>(step)] = ResourceFailure{error, times, skip};
}

void ResetResourceFailuresForTesting() {
    auto& tables = Named();
    std::lock_guard<std::mutex> guard(tables.lock);
    for (ResourceFailure& f : tables.failures) f = ResourceFailure{};
}

}  // namespace kv::platform
