/*
 * Removes a handle through TakeHandle and reports only whether one was found.
 */
#include "tests/interface/HandleTable.h"

namespace kv::platform {

bool UnregisterHandle(HANDLE handle) {
    bool wasLast = false;
    return TakeHandle(handle, wasLast) != nullptr;
}

}  // namespace kv::platform
