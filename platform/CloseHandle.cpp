#include "platform/HandleTable.h"
#include "platform/kernel.h"

namespace {
// GetCurrentProcess() and GetCurrentThread() return these; closing them does nothing, as on Windows.
const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}  // namespace

BOOL CloseHandle(HANDLE h) {
    if (h == kCurrentProcessPseudoHandle || h == kCurrentThreadPseudoHandle) return TRUE;
    return kv::platform::CloseRegisteredHandle(h) ? TRUE : FALSE;
}
