#pragma once
// Test controls of GDI (platform/gdi.h): drivers that misreport a capability, answer escapes of
// their own or cannot render a paper, and the device contexts left open.
#include <cstddef>

#include "platform/gdi.h"

namespace kv::platform::gdi {

// Each hook or failure is the stand-in driver's until replaced; null removes it.
void SetCapabilityHookForTesting(CapabilityHook hook);
void SetEscapeHookForTesting(EscapeHook hook);
void SetCreateDCFailureForTesting(CreateDCFailure failure);
// Clears the hooks and forgets every device context.
void ResetForTesting();
// Device contexts created and not yet deleted.
size_t OpenDeviceContextCount();

}  // namespace kv::platform::gdi
