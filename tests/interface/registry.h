#pragma once
// The registry stand-in as tests set it up: machine-hive rights, injected faults, the change poll, a reset.
#include <string>

#include "platform/registry.h"

namespace kv::platform::registry {

void SetMachineHiveAccess(MachineHiveAccess access);

void InjectFault(const Fault& fault);

// How often armed notifications look at the hive files for changes made by other processes (default 100 ms).
void SetChangePollInterval(DWORD milliseconds);

// Drops every hive from memory (the files stay; the next call reads them again from the current state folder),
// removes all faults, restores ReadWrite machine access and the poll interval, signals and drops all pending
// notifications. Keys still open answer ERROR_KEY_DELETED afterwards.
void Reset();

// Path of the file that holds `hive` (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) in the current state folder
// (kv::platform::StateDir()); empty for another key.
std::string HiveFilePath(HKEY hive);

}  // namespace kv::platform::registry
