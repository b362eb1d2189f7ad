#pragma once
// The registry's process-wide state: the hives, their files, open-key handles, pending change notifications,
// injected faults and the thread that watches hive files for changes of other processes.
//
// Lock order: the store's mutex, then the state folder's file lock. The kernel's event and handle-table locks
// are never taken while the store's mutex is held by code that then waits for anything (events are signalled
// after the mutex is released).
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/RegistryDisk.h"
#include "platform/RegistryTree.h"
#include "platform/registry.h"

namespace kv::platform::reg {

enum class HiveHealth { Good, Corrupt, Unreadable };

struct Hive {
    HKEY predefined = nullptr;
    std::u16string name;           // "HKEY_LOCAL_MACHINE"
    const char* fileName = nullptr;  // null: kept in memory only
    int counterSlot = 0;
    std::shared_ptr<RegKey> root;
    std::vector<std::u16string> preamble;
    // File state, for hives with a file.
    std::string dir;  // state folder the tree was read from
    bool loaded = false;
    FileStamp seenStamp;
    std::uint64_t seenCounter = 0;
    HiveHealth health = HiveHealth::Good;
    FileStamp reportedStamp;  // the file version last reported as bad, so that it is reported once

    bool Persisted() const { return fileName != nullptr; }
    std::string FilePath() const { return dir + "/" + fileName; }
};

// One value write held by a transaction until it is committed.
struct HeldWrite {
    Hive* hive = nullptr;
    std::shared_ptr<RegKey> key;
    std::u16string name;
    bool remove = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// A transaction (platform/ktm.h). Its writes are guarded by the store's mutex.
struct RegTransaction : KernelObject {
    enum class State { Active, Committed, RolledBack };
    State state = State::Active;
    std::vector<HeldWrite> writes;
    // Whether each value the transaction wrote exists once it is applied, by key and upper-cased name.
    std::map<std::pair<const RegKey*, std::u16string>, bool> present;
    bool Close() override;  // a transaction closed before its commit is rolled back
};

// An open key: what an HKEY other than a predefined one names, in the kernel's handle table.
struct RegistryKeyObject : KernelObject {
    Hive* hive = nullptr;
    std::shared_ptr<RegKey> key;
    REGSAM access = 0;
    std::shared_ptr<RegTransaction> transaction;  // set for a key opened in a transaction
    bool Close() override;
};

struct PendingNotification {
    const void* owner = nullptr;  // the RegistryKeyObject it was armed through (closing it signals); null for a
                                  // predefined key
    std::shared_ptr<RegKey> key;
    Hive* hive = nullptr;
    bool subtree = false;
    DWORD filter = 0;
    HANDLE event = nullptr;
};

class Store {
public:
    static Store& Instance();

    std::mutex mutex;  // guards everything below and every hive's tree

    Hive* HiveOf(HKEY predefined);  // null for a key that is not predefined

    // Makes `hive` match its file (reading it again when another process changed it). With `exclusive` the
    // state folder's lock is taken and kept until ReleaseFileLock, so that a change can be written.
    LSTATUS Freshen(Hive& hive, bool exclusive);
    void ReleaseFileLock();

    // Writes the hive's file after a change; on failure the tree is read back from the file.
    LSTATUS Persist(Hive& hive);

    // Signals (after the mutex is released: TakeSignals) the notifications that `changes` satisfy.
    void Deliver(const std::vector<RegChange>& changes);
    void Arm(PendingNotification notification);
    void DropNotificationsOf(const void* owner);  // the key object was closed
    std::vector<HANDLE> TakeSignals();

    bool TakeFault(kv::platform::registry::Function function, std::u16string_view path, DWORD& error);
    bool HasFaults() const { return !faults_.empty(); }

    kv::platform::registry::MachineHiveAccess machineAccess = kv::platform::registry::MachineHiveAccess::ReadWrite;

    static FILETIME Now();

    // The test tree's controls define these (tests/interface/registry.cpp); the mutex is held.
    void InjectFault(const kv::platform::registry::Fault& fault);
    void SetPollInterval(DWORD milliseconds);
    void Reset(std::unique_lock<std::mutex>& lock);

private:
    Store();
    void SwitchFolder(Hive& hive, const std::string& dir);
    void Reload(Hive& hive, bool notify);
    void EnsureWatcher();
    void WatchLoop();

    Hive hives_[4];
    StateFolderLock fileLock_;
    bool fileLockHeld_ = false;
    std::vector<PendingNotification> notifications_;
    std::vector<HANDLE> signals_;
    std::vector<kv::platform::registry::Fault> faults_;

    static constexpr DWORD kDefaultPollMs = 100;
    DWORD pollMs_ = kDefaultPollMs;
    std::thread watcher_;
    bool watcherRunning_ = false;
    bool stopWatcher_ = false;
    std::condition_variable watcherWake_;
};

// The effective access of a handle on `hive`, after the test's machine-hive restrictions.
REGSAM EffectiveAccess(const Store& store, const Hive& hive, REGSAM access);

// Rights that change a key.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

}  // namespace kv::platform::reg
