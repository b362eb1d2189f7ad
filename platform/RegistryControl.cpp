// Test control of the registry stand-in (platform/registry.h, namespace kv::platform::registry).
#include <vector>

#include "platform/RegistryStore.h"
#include "platform/kernel.h"
#include "platform/registry.h"

namespace kv::platform::registry {

using kv::platform::reg::Store;

void SetMachineHiveAccess(MachineHiveAccess access) {
    Store& store = Store::Instance();
    std::lock_guard<std::mutex> guard(store.mutex);
    store.machineAccess = access;
}

void InjectFault(const Fault& fault) {
    Store& store = Store::Instance();
    std::lock_guard<std::mutex> guard(store.mutex);
    store.InjectFault(fault);
}

void SetChangePollInterval(DWORD milliseconds) {
    Store& store = Store::Instance();
    std::lock_guard<std::mutex> guard(store.mutex);
    store.SetPollInterval(milliseconds);
}

void Reset() {
    Store& store = Store::Instance();
    std::vector<HANDLE> events;
    {
        // The lock is a unique_lock because Reset takes the lock object itself, and the block ends
        // before any event is set.
        std::unique_lock<std::mutex> lock(store.mutex);
        store.Reset(lock);
        events = store.TakeSignals();
    }
    // Signalling happens after the mutex is released, so a thread woken by an event does not at
    // once block on the store mutex still held here.
    for (HANDLE e : events) SetEvent(e);
}

// Only the two predefined roots have a backing file; any other handle, an opened subkey included,
// gives an empty string.
std::string HiveFilePath(HKEY hive) {
    if (hive == HKEY_LOCAL_MACHINE) return kv::platform::StateDir() + "/machine.reg";
    if (hive == HKEY_CURRENT_USER) return kv::platform::StateDir() + "/user.reg";
    return {};
}

}  // namespace kv::platform::registry
