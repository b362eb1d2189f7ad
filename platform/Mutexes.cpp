// Mutexes: an owner thread and a recursion count, as on Windows. A named mutex is shared by every
// process of the state folder: the owning process holds an exclusive flock on the mutex's file, which the
// system drops when the process dies. The owner writes "pid tid" into the file while it owns the mutex and
// clears it on release, so the next owner that finds the mark left knows the mutex was abandoned.
#include <unistd.h>

#include <map>
#include <string>

#include "platform/NamedObjects.h"
#include "platform/Waitable.h"

namespace kv::platform {
namespace {

class Mutex : public Waitable, public OwnedByThread, public std::enable_shared_from_this<Mutex> {
public:
    explicit Mutex(std::unique_ptr<NamedObjectFile> file = nullptr) : file_(std::move(file)) {}

    bool ChangesOutsideProcess() const override { return file_ != nullptr; }

    bool TryTake(DWORD threadId, bool& abandoned) override {
        if (owner_ == threadId) {
            ++count_;
            return true;
        }
        if (owner_ != 0) return false;
        if (file_) {
            if (!file_->TryLock()) return false;
            previousMark_ = file_->Read();
            abandoned = !previousMark_.empty();
            file_->Write(OwnerMark(threadId));
        } else {
            abandoned = abandoned_;
            abandoned_ = false;
        }
        TakeOwnership(threadId);
        return true;
    }

    void Untake(DWORD, bool abandoned) override {
        if (--count_ > 0) return;
        owner_ = 0;
        NoteReleasedByCurrentThread(this);
        if (file_) {
            file_->Write(previousMark_);  // leaves an abandoned mutex abandoned for its next owner
            file_->Unlock();
        } else {
            abandoned_ = abandoned;
        }
    }

    void AbandonByEndingThread(DWORD threadId) override {
        if (owner_ != threadId) return;
        owner_ = 0;
        count_ = 0;
        if (file_) {
            file_->Unlock();  // the owner's mark stays: the next owner sees the mutex abandoned
        } else {
            abandoned_ = true;
        }
    }

    // With the wait lock held. False with the last error set if the calling thread does not own it.
    bool Release(DWORD threadId) {
        if (owner_ != threadId || count_ == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--count_ > 0) return true;
        owner_ = 0;
        NoteReleasedByCurrentThread(this);
        if (file_) {
            file_->Write({});
            file_->Unlock();
        }
        return true;
    }

    // With the wait lock held, for a creator that already holds the file lock (taken while the mutex was
    // created, so that no other process can come first).
    void TakeInitialOwnership(DWORD threadId) { TakeOwnership(threadId); }

    static std::string OwnerMark(DWORD threadId) {
        return std::to_string(getpid()) + " " + std::to_string(threadId) + "\n";
    }

private:
    void TakeOwnership(DWORD threadId) {
        owner_ = threadId;
        count_ = 1;
        NoteOwnedByCurrentThread(shared_from_this());
    }

    const std::unique_ptr<NamedObjectFile> file_;
    // Guarded by WaitLock():
    DWORD owner_ = 0;
    DWORD count_ = 0;
    bool abandoned_ = false;    // unnamed mutexes: the last owner ended without releasing
    std::string previousMark_;  // named mutexes: the mark found when last taken, for Untake
};

struct NamedMutexes {
    std::mutex lock;  // guards `mutexes`; taken before the wait lock, never after
    std::map<std::string, std::weak_ptr<Mutex>> mutexes;  // by file path, so state folders stay apart
};

NamedMutexes& TheNamedMutexes() {
    static NamedMutexes* named = new NamedMutexes;  // never destroyed, see WaitLock
    return *named;
}

HANDLE CreateNamedMutex(LPCWSTR name, bool initialOwner) {
    DWORD error = ERROR_SUCCESS;
    const std::string path = NamedObjectPath(name, "mutex", error);
    if (path.empty()) {
        SetLastError(error);
        return nullptr;
    }
    const DWORD threadId = GetCurrentThreadId();
    NamedMutexes& named = TheNamedMutexes();
    std::lock_guard<std::mutex> guard(named.lock);
    std::shared_ptr<Mutex> mutex = named.mutexes[path].lock();
    bool existed = mutex != nullptr;
    if (!mutex) {
        bool fresh = false;
        bool owned = false;
        auto file = NamedObjectFile::Open(
            path, true,
            [&](const NamedObjectFile& opened, bool isFresh) {
                if (!isFresh) return;
                // Nobody else has the mutex open, so a mark left in the file is from a process long gone.
                // Ownership asked for by the creator is taken here, before another process can open it.
                if (initialOwner && opened.TryLock()) {
                    opened.Write(Mutex::OwnerMark(threadId));
                    owned = true;
                } else {
                    opened.Write({});
                }
            },
            fresh);
        if (!file) return nullptr;
        existed = !fresh;
        std::erase_if(named.mutexes, [](const auto& entry) { return entry.second.expired(); });
        mutex = std::make_shared<Mutex>(std::move(file));
        named.mutexes[path] = mutex;
        if (owned) {
            std::lock_guard<std::mutex> held(WaitLock());
            mutex->TakeInitialOwnership(threadId);
        }
    }
    HANDLE handle = RegisterWaitable(mutex);
    if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace
}  // namespace kv::platform

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* /*sa*/, BOOL initialOwner, LPCWSTR name) {
    if (name != nullptr && *name != 0) return kv::platform::CreateNamedMutex(name, initialOwner != FALSE);
    auto mutex = std::make_shared<kv::platform::Mutex>();
    if (initialOwner) {
        std::lock_guard<std::mutex> held(kv::platform::WaitLock());
        mutex->TakeInitialOwnership(GetCurrentThreadId());
    }
    HANDLE handle = kv::platform::RegisterWaitable(mutex);
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE h) {
    auto mutex = kv::platform::LookupWaitableAs<kv::platform::Mutex>(h);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool released = false;
    {
        std::lock_guard<std::mutex> held(kv::platform::WaitLock());
        released = mutex->Release(GetCurrentThreadId());
    }
    if (released) kv::platform::NotifyWaiters();
    return released ? TRUE : FALSE;
}
