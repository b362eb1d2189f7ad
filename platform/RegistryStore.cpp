/*
 * Holds the registry hives as trees in memory, keeps them in step with files that other processes
 * may replace, and signals events for watched keys. Freshen compares the file's stamp and counter
 * with those last seen and has Reload merge a changed file into the live tree. Persist writes a
 * changed tree back under the exclusive lock, which Freshen takes and ReleaseFileLock gives up.
 * Deliver moves matching notifications to a list of events, which WatchLoop and Close set after
 * letting go of the mutex. The watcher thread polls only while a persisted hive has a notification
 * pending.
 */
#include "platform/RegistryStore.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/RegistryFile.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace kv::platform::reg {

using kv::platform::registry::Fault;
using kv::platform::registry::Function;
using kv::platform::registry::MachineHiveAccess;

Store& Store::Instance() {
    // Never destroyed: handles may be closed, and the watcher may run, while static objects are torn down.
    static Store* store = new Store;
    return *store;
}

namespace {

void Describe(Hive& hive, HKEY predefined, std::u16string name, const char* fileName, int counterSlot) {
    hive.predefined = predefined;
    hive.name = std::move(name);
    hive.fileName = fileName;
    hive.counterSlot = counterSlot;
}

}  // namespace

Store::Store() {
    // The two hives with files have different counter slots, so that a write to one does not make
    // the other reload.
    Describe(hives_[0], HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", nullptr, 0);
    Describe(hives_[1], HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", "user.reg", 1);
    Describe(hives_[2], HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", "machine.reg", 0);
    Describe(hives_[3], HKEY_USERS, u"HKEY_USERS", nullptr, 0);
}

// Null for a handle that is not one of the predefined keys.
Hive* Store::HiveOf(HKEY predefined) {
    for (Hive& hive : hives_) {
        if (hive.predefined == predefined) return &hive;
    }
    return nullptr;
}

FILETIME Store::Now() {
    // 100-ns intervals since 1601-01-01, as Windows counts.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // One second is 10,000,000 ticks; the constant moves the start from 1970 to 1601.
    std::uint64_t ticks = static_cast<std::uint64_t>(ns / 100) + 116444736000000000ull;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

namespace {

FILETIME FileTimeOf(const FileStamp& stamp) {
    std::uint64_t ticks = static_cast<std::uint64_t>(stamp.mtimeNs / 100) + 116444736000000000ull;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::shared_ptr<RegKey> NewRoot(const Hive& hive) {
    auto root = std::make_shared<RegKey>();
    root->name = hive.name;
    root->lastWrite = Store::Now();
    return root;
}

}  // namespace

// The old tree is marked deleted and its waiters are served before the new root replaces it.
// Clearing `loaded` makes Freshen read the new folder's file.
void Store::SwitchFolder(Hive& hive, const std::string& dir) {
    if (hive.root) {
        MarkDeleted(*hive.root);
        Deliver({RegChange{hive.root, 0}});
    }
    hive.root = NewRoot(hive);
    hive.preamble.clear();
    hive.dir = dir;
    hive.loaded = false;
    hive.health = HiveHealth::Good;
    hive.reportedStamp = FileStamp{};
}

// With `exclusive`, success leaves the file lock held until ReleaseFileLock, and a failure to lock
// is an error. Without it, the hive is read even if no lock can be had. Success says nothing about
// the file's content: a corrupt one shows in hive.health.
LSTATUS Store::Freshen(Hive& hive, bool exclusive) {
    if (!hive.Persisted()) {
        if (!hive.root) hive.root = NewRoot(hive);
        return ERROR_SUCCESS;
    }
    // Asked on each call, so a changed state folder is noticed at the next access.
    const std::string dir = kv::platform::StateDir();
    if (!hive.root || dir != hive.dir) SwitchFolder(hive, dir);
    const bool haveLockFile = fileLock_.UseFolder(dir);
    if (exclusive) {
        if (!haveLockFile || !fileLock_.Lock(true)) return ERROR_REGISTRY_IO_FAILED;
        fileLockHeld_ = true;
    }
    if (hive.loaded && StatFile(hive.FilePath()) == hive.seenStamp &&
        fileLock_.ReadCounter(hive.counterSlot) == hive.seenCounter) {
        return ERROR_SUCCESS;
    }
    // Writers replace the file under the exclusive lock; reading under the shared one sees a file and counter
    // that belong together.
    const bool shared = !exclusive && haveLockFile && fileLock_.Lock(false);
    // In the exclusive case the lock taken above covers this read and must stay held, which is why
    // only a shared one is released below.
    Reload(hive, true);
    if (shared) fileLock_.Unlock();
    return ERROR_SUCCESS;
}

// Does nothing when no lock is held.
void Store::ReleaseFileLock() {
    if (fileLockHeld_) {
        fileLock_.Unlock();
        fileLockHeld_ = false;
    }
}

void Store::Reload(Hive& hive, bool notify) {
    const std::string path = hive.FilePath();
    // Read before the file: if a writer gets in between without a lock to stop it, the older
    // counter is remembered and the next Freshen reads again.
    std::uint64_t counter = fileLock_.ReadCounter(hive.counterSlot);
    std::string bytes;
    FileStamp stamp;
    int errorNumber = 0;
    ReadStatus status = ReadWholeFile(path, bytes, stamp, errorNumber);
    HiveParseResult parsed;
    std::string problem;
    switch (status) {
        case ReadStatus::Ok:
            parsed = ParseHiveFile(bytes, hive.name, FileTimeOf(stamp));
            // A corrupt file is still merged as far as it could be read.
            hive.health = parsed.complete ? HiveHealth::Good : HiveHealth::Corrupt;
            if (!parsed.complete) {
                problem = parsed.problemLine > 0 ? "line " + std::to_string(parsed.problemLine) + ": " : "";
                problem += parsed.problem;
                if (parsed.badLineCount > 1) problem += " (" + std::to_string(parsed.badLineCount) + " bad lines)";
            }
            break;
        case ReadStatus::Missing:
            hive.health = HiveHealth::Good;
            break;
        case ReadStatus::TooLarge:
            hive.health = HiveHealth::Unreadable;
            problem = "the file is larger than " + std::to_string(kMaxHiveFileBytes) + " bytes";
            break;
        case ReadStatus::Failed:
            hive.health = HiveHealth::Unreadable;
            problem = std::string("cannot read the file: ") + std::strerror(errorNumber);
            break;
    }
    // A missing or unreadable file has no parsed tree and is merged as an empty one.
    if (!parsed.image.root) {
        parsed.image.root = NewRoot(hive);
    }
    std::vector<RegChange> changes;
    // Merges into the existing root instead of replacing it, so that references to the root stay
    // valid.
    MergeTree(*hive.root, *parsed.image.root, Now(), changes);
    hive.preamble = std::move(parsed.image.preamble);
    hive.seenStamp = stamp;
    hive.seenCounter = counter;
    hive.loaded = true;
    // The stamp remembers which broken file was reported, so reloading the same one does not
    // repeat the message.
    if (hive.health != HiveHealth::Good && !(stamp == hive.reportedStamp)) {
        hive.reportedStamp = stamp;
        // The platform layer sits below the log; stderr is where a broken installation is seen.
        std::fprintf(stderr,
                     "kvclient registry: %s: %s; the file is kept as it is and %s stays read-only until it is "
                     "repaired\n",
                     path.c_str(), problem.c_str(), kv::text::ToUtf8(hive.name).c_str());
    }
    if (notify) Deliver(changes);
}

// Needs the exclusive file lock, because the counter is read, raised and written back in separate
// steps.
LSTATUS Store::Persist(Hive& hive) {
    if (!hive.Persisted()) return ERROR_SUCCESS;
    std::string bytes = WriteHiveFile(*hive.root, hive.preamble);
    FileStamp stamp;
    int errorNumber = 0;
    if (!WriteFileAtomically(hive.FilePath(), bytes, stamp, errorNumber)) {
        // The file still holds the state before this change: take the tree back from it.
        Reload(hive, false);
        return ERROR_REGISTRY_IO_FAILED;
    }
    std::uint64_t counter = fileLock_.ReadCounter(hive.counterSlot) + 1;
    fileLock_.WriteCounter(hive.counterSlot, counter);
    // Remembers our own write, so that the next Freshen does not take it for a foreign one and
    // read the file back.
    hive.seenStamp = stamp;
    hive.seenCounter = counter;
    return ERROR_SUCCESS;
}

// A notification fires once and is then removed. Kind 0 ignores the filter and reaches
// notifications at keys within the given one; other kinds reach the key itself and, for
// notifications with `subtree`, keys above it. A change at A\B thus fires one at A only if that
// has `subtree` set.
void Store::Deliver(const std::vector<RegChange>& changes) {
    if (changes.empty() || notifications_.empty()) return;
    for (auto it = notifications_.begin(); it != notifications_.end();) {
        bool fire = false;
        for (const RegChange& change : changes) {
            if (change.kind == 0) {
                fire = it->key->IsWithin(change.key.get());
            } else if ((change.kind & it->filter) != 0) {
                fire = change.key == it->key || (it->subtree && change.key->IsWithin(it->key.get()));
            }
            if (fire) break;
        }
        if (fire) {
            signals_.push_back(it->event);
            it = notifications_.erase(it);
        } else {
            ++it;
        }
    }
}

void Store::Arm(PendingNotification notification) {
    notifications_.push_back(std::move(notification));
    // Only a persisted hive has a file that another process can change, so only that needs
    // polling.
    if (notifications_.back().hive->Persisted()) EnsureWatcher();
}

void Store::DropNotificationsOf(const void* owner) {
    for (auto it = notifications_.begin(); it != notifications_.end();) {
        if (it->owner == owner) {
            signals_.push_back(it->event);  // as on Windows, closing the key signals its pending notification
            it = notifications_.erase(it);
        } else {
            ++it;
        }
    }
    watcherWake_.notify_all();  // so that a watcher left without work ends now, not one interval later
}

// The swap empties the list, so each event goes to one caller, who sets it.
std::vector<HANDLE> Store::TakeSignals() {
    std::vector<HANDLE> out;
    out.swap(signals_);
    return out;
}

namespace {

// `path` is `prefix` or lies below it.
bool PathWithin(std::u16string_view path, std::u16string_view prefix) {
    if (path.size() < prefix.size()) return false;
    if (!kv::text::EqualsNoCase(path.substr(0, prefix.size()), prefix)) return false;
    // The match must end at a name's end: A\B lies within A, but AB does not.
    return path.size() == prefix.size() || path[prefix.size()] == u'\\' || prefix.empty();
}

}  // namespace

// The first matching entry decides, so the order of the list matters.
bool Store::TakeFault(Function function, std::u16string_view path, DWORD& error) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->function != Function::Any && it->function != function) continue;
        if (!it->keyPath.empty() && !PathWithin(path, it->keyPath)) continue;
        error = it->error;
        // A count of 2 serves two calls and is then removed; a count of 0 from the start is never
        // used up. The error is copied first because erasing destroys the entry.
        if (it->count > 0 && --it->count == 0) faults_.erase(it);
        return true;
    }
    return false;
}

void Store::EnsureWatcher() {
    if (watcherRunning_) return;
    // A watcher that ran out of work detached itself; one that was stopped was joined by Reset.
    watcherRunning_ = true;
    stopWatcher_ = false;
    // Assigning to a thread that is still joinable would end the process. The new thread begins by
    // waiting for the store's mutex.
    watcher_ = std::thread([this] { WatchLoop(); });
}

void Store::WatchLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        auto outOfWork = [this] {
            for (const PendingNotification& n : notifications_) {
                if (n.hive->Persisted()) return false;
            }
            return true;
        };
        // The mutex is free during the wait. A wait that runs out without either condition leads
        // to a poll.
        watcherWake_.wait_for(lock, std::chrono::milliseconds(pollMs_), [&] { return stopWatcher_ || outOfWork(); });
        if (stopWatcher_ || outOfWork()) {
            // Changed under the mutex, so a notification armed afterwards starts a new watcher.
            watcherRunning_ = false;
            // Out of work: nobody will join this thread (Reset joins only a stopped one), so it must not be left
            // joinable behind; it touches nothing but the never-destroyed store on its way out.
            if (!stopWatcher_ && watcher_.joinable() && watcher_.get_id() == std::this_thread::get_id()) {
                watcher_.detach();
            }
            return;
        }
        for (Hive& hive : hives_) {
            bool watched = false;
            for (const PendingNotification& n : notifications_) watched = watched || n.hive == &hive;
            // Changes found here put their events into signals_, which is emptied right after the
            // loop.
            if (watched) Freshen(hive, false);
        }
        std::vector<HANDLE> events = TakeSignals();
        if (!events.empty()) {
            // Threads woken by the events may enter the store at once instead of waiting for this
            // one.
            lock.unlock();
            for (HANDLE e : events) SetEvent(e);
            lock.lock();
        }
    }
}

// Pending notifications of this key object are dropped and signalled, so that nobody goes on
// waiting for a closed key.
bool RegistryKeyObject::Close() {
    Store& store = Store::Instance();
    std::vector<HANDLE> events;
    {
        std::lock_guard<std::mutex> guard(store.mutex);
        store.DropNotificationsOf(this);
        events = store.TakeSignals();
    }
    for (HANDLE e : events) SetEvent(e);
    return true;
}

// Write rights are removed silently and not refused here; the caller goes on with what remains.
REGSAM EffectiveAccess(const Store& store, const Hive& hive, REGSAM access) {
    if (hive.predefined == HKEY_LOCAL_MACHINE && store.machineAccess != MachineHiveAccess::ReadWrite) {
        return access & ~kWriteRights;
    }
    return access;
}

}  // namespace kv::platform::reg
