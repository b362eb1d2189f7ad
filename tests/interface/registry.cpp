/*
 * Changes the registry store's test settings and returns it to its starting state. The Store
 * methods work with the store's mutex already held; the free functions in the registry namespace
 * take it and forward to them. A reset stops the watcher thread, drops the hives, then collects
 * the events to signal and sets them once the mutex is free.
 */
#include "tests/interface/registry.h"

#include <thread>
#include <vector>

#include "platform/RegistryStore.h"
#include "platform/kernel.h"

namespace kv::platform::reg {

using kv::platform::registry::Fault;
using kv::platform::registry::MachineHiveAccess;

void Store::InjectFault(const Fault& fault) {
    if (fault.count == 0) return;
    Fault f = fault;
    while (!f.keyPath.empty() && f.keyPath.back() == u'\\') f.keyPath.pop_back();
    // The stored path has no trailing backslash: "Software\" is kept as "Software".
    faults_.push_back(std::move(f));
}

void Store::SetPollInterval(DWORD milliseconds) {
    // Zero is raised to 1 ms, so the interval is never zero.
    pollMs_ = milliseconds == 0 ? 1 : milliseconds;
    watcherWake_.notify_all();
}

void Store::Reset(std::unique_lock<std::mutex>& lock) {
    stopWatcher_ = true;
    watcherWake_.notify_all();
    // Moving the thread out first leaves watcher_ empty while the mutex is released for the join.
    // Joining with the mutex held could deadlock with a watcher that needs it to finish.
    std::thread watcher = std::move(watcher_);
    lock.unlock();
    if (watcher.joinable()) watcher.join();
    lock.lock();
    watcherRunning_ = false;
    // Cleared only after the join; earlier, the old watcher could miss the request to stop.
    stopWatcher_ = false;
    for (Hive& hive : hives_) {
        if (hive.root) {
            // Must come before the root is released, because keys still open have to learn that
            // they are gone.
            MarkDeleted(*hive.root);
            Deliver({RegChange{hive.root, 0}});
        }
        hive.root.reset();
        hive.preamble.clear();
        hive.dir.clear();
        hive.loaded = false;
        hive.health = HiveHealth::Good;
        hive.reportedStamp = FileStamp{};
    }
    // Notifications still pending are signalled too, so their waiters do not hang.
    for (const PendingNotification& n : notifications_) signals_.push_back(n.event);
    notifications_.clear();
    faults_.clear();
    machineAccess = MachineHiveAccess::ReadWrite;
    pollMs_ = kDefaultPollMs;
}

}  // namespace kv::platform::reg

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
        std::unique_lock<std::mutex> lock(store.mutex);
        store.Reset(lock);
        events = store.TakeSignals();
    }
    for (HANDLE e : events) SetEvent(e);
}

std::string HiveFilePath(HKEY hive) {
    if (hive == HKEY_LOCAL_MACHINE) return kv::platform::StateDir() + "/machine.reg";
    if (hive == HKEY_CURRENT_USER) return kv::platform::StateDir() + "/user.reg";
    return {};
}

}  // namespace kv::platform::registry
