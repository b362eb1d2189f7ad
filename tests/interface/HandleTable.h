#pragma once
// The handle table as tests use it.
#include "platform/HandleTable.h"

namespace kv::platform {

// Removes a handle without calling Close. False if the handle was not in the table.
bool UnregisterHandle(HANDLE handle);

}  // namespace kv::platform
