/*
 * Installs and clears the GDI hooks and counts open device contexts, all in one shared state under
 * its lock.
 */
#include "tests/interface/gdi.h"

#include <mutex>

#include "platform/GdiInternal.h"

namespace kv::platform::gdi {

using detail::Gdi;

void SetCapabilityHookForTesting(CapabilityHook hook) {
    std::lock_guard guard(Gdi().lock);
    Gdi().capabilityHook = std::move(hook);
}

void SetEscapeHookForTesting(EscapeHook hook) {
    std::lock_guard guard(Gdi().lock);
    Gdi().escapeHook = std::move(hook);
}

void SetCreateDCFailureForTesting(CreateDCFailure failure) {
    std::lock_guard guard(Gdi().lock);
    Gdi().createDCFailure = std::move(failure);
}

// Everything is cleared under one hold of the lock, so no other holder sees a partial reset.
// OpenDeviceContextCount then starts again from 0.
void ResetForTesting() {
    std::lock_guard guard(Gdi().lock);
    Gdi().capabilityHook = nullptr;
    Gdi().escapeHook = nullptr;
    Gdi().createDCFailure = nullptr;
    Gdi().contexts.clear();
}

size_t OpenDeviceContextCount() {
    std::lock_guard guard(Gdi().lock);
    return Gdi().contexts.size();
}

}  // namespace kv::platform::gdi
