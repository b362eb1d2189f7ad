#pragma once
// The host's process-wide locks (ModuleComposition.cpp), built with the module's other objects at load.
#include <mutex>

namespace kv::host {

// Serialises InitializeDLL and FinalizeDLL around the UI-thread object.
std::recursive_mutex& InitLock();
// Serialises the four legacy exports.
std::recursive_mutex& LegacyLock();

}  // namespace kv::host
