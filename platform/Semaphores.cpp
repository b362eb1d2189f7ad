// Semaphores. A named semaphore is shared by every process of the state folder through a small file that
// holds "count maximum", read and changed only under the file's flock. A file rather than a POSIX named
// semaphore: its name lives in the state folder like the rest of the stand-in's state (tests keep apart by
// folder), and the presence lock tells when the last process has closed it, so a new run starts from its
// creator's initial count as on Windows instead of inheriting whatever a crashed run left in the kernel.
#include <charconv>
#include <map>
#include <string>

#include "platform/NamedObjects.h"
#include "platform/Waitable.h"

namespace kv::platform {
namespace {

struct Counts {
    LONG count = 0;
    LONG maximum = 0;
};

std::string Format(const Counts& counts) {
    return std::to_string(counts.count) + " " + std::to_string(counts.maximum) + "\n";
}

bool Parse(const std::string& text, Counts& counts) {
    const char* end = text.data() + text.size();
    auto first = std::from_chars(text.data(), end, counts.count);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != ' ') return false;
    auto second = std::from_chars(first.ptr + 1, end, counts.maximum);
    return second.ec == std::errc() && counts.maximum > 0 && counts.count >= 0 && counts.count <= counts.maximum;
}

class Semaphore : public Waitable {
public:
    Semaphore(LONG count, LONG maximum) : local_{count, maximum} {}
    explicit Semaphore(std::unique_ptr<NamedObjectFile> file) : file_(std::move(file)) {}

    bool ChangesOutsideProcess() const override { return file_ != nullptr; }

    bool TryTake(DWORD, bool&) override {
        return Change([](Counts& counts) {
            if (counts.count == 0) return false;
            --counts.count;
            return true;
        });
    }

    void Untake(DWORD, bool) override {
        Change([](Counts& counts) {
            ++counts.count;
            return true;
        });
    }

    // With the wait lock held.
    bool Release(LONG releaseCount, LONG* previousCount) {
        LONG previous = 0;
        const bool released = Change([&](Counts& counts) {
            previous = counts.count;
            if (releaseCount > counts.maximum - counts.count) return false;
            counts.count += releaseCount;
            return true;
        });
        if (!released) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (previousCount) *previousCount = previous;
        return true;
    }

private:
    // Applies `change` to the counts (those in the file for a named semaphore, under its lock); the counts
    // are stored only when `change` returns true.
    template <class Fn>
    bool Change(Fn change) {
        if (!file_) return change(local_);
        file_->Lock();
        Counts counts;
        // Content that does not parse (written by something else) counts as no permits rather than as
        // a guess that could let too many through.
        const bool changed = Parse(file_->Read(), counts) && change(counts);
        if (changed) file_->Write(Format(counts));
        file_->Unlock();
        return changed;
    }

    const std::unique_ptr<NamedObjectFile> file_;
    Counts local_;  // unnamed semaphores; guarded by WaitLock()
};

struct NamedSemaphores {
    std::mutex lock;  // guards `semaphores`; taken before the wait lock, never after
    std::map<std::string, std::weak_ptr<Semaphore>> semaphores;  // by file path
};

NamedSemaphores& TheNamedSemaphores() {
    static NamedSemaphores* named = new NamedSemaphores;  // never destroyed, see WaitLock
    return *named;
}

// Opens (and with `create`, creates) a named semaphore.
HANDLE OpenNamedSemaphore(LPCWSTR name, bool create, LONG initialCount, LONG maximumCount) {
    DWORD error = ERROR_SUCCESS;
    const std::string path = NamedObjectPath(name, "semaphore", error);
    if (path.empty()) {
        SetLastError(error);
        return nullptr;
    }
    NamedSemaphores& named = TheNamedSemaphores();
    std::lock_guard<std::mutex> guard(named.lock);
    std::shared_ptr<Semaphore> semaphore = named.semaphores[path].lock();
    bool existed = semaphore != nullptr;
    if (!semaphore) {
        bool fresh = false;
        auto file = NamedObjectFile::Open(
            path, create,
            [&](const NamedObjectFile& opened, bool isFresh) {
                if (!isFresh) return;
                opened.Lock();
                opened.Write(Format({initialCount, maximumCount}));
                opened.Unlock();
            },
            fresh);
        if (!file) {
            std::erase_if(named.semaphores, [](const auto& entry) { return entry.second.expired(); });
            return nullptr;
        }
        existed = !fresh;
        std::erase_if(named.semaphores, [](const auto& entry) { return entry.second.expired(); });
        semaphore = std::make_shared<Semaphore>(std::move(file));
        named.semaphores[path] = semaphore;
    }
    HANDLE handle = RegisterWaitable(semaphore);
    if (handle) SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace
}  // namespace kv::platform

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* /*sa*/, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (name != nullptr && *name != 0) {
        return kv::platform::OpenNamedSemaphore(name, true, initialCount, maximumCount);
    }
    HANDLE handle = kv::platform::RegisterWaitable(std::make_shared<kv::platform::Semaphore>(initialCount, maximumCount));
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE OpenSemaphoreW(DWORD /*access*/, BOOL /*inherit*/, LPCWSTR name) {
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return kv::platform::OpenNamedSemaphore(name, false, 0, 0);
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
    auto semaphore = kv::platform::LookupWaitableAs<kv::platform::Semaphore>(h);
    if (!semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool released = false;
    {
        std::lock_guard<std::mutex> held(kv::platform::WaitLock());
        released = semaphore->Release(releaseCount, previousCount);
    }
    if (released) kv::platform::NotifyWaiters();
    return released ? TRUE : FALSE;
}
