#pragma once
// What a test program needs of the security modules platform/sspi.h serves.
#include "platform/sspi.h"

namespace kv::platform {
// "Secur32.dll" and "crypt32.dll" register themselves from their own objects. The shared module
// holds every object; a program linked from the static library (a test) holds only objects it
// references, so it calls this once to have both modules present for LoadLibraryW.
void LinkSecurityModules();
}  // namespace kv::platform
