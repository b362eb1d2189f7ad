// Threads with Win32 semantics over POSIX threads: created suspended or running, resumed by count, exit
// codes, a handle that is signalled when the thread ends, and small stable thread ids (the kernel's tids,
// which is what a log line shows, as Windows shows its DWORD ids).
#include <pthread.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "platform/Waitable.h"

namespace kv::platform {
namespace {

class ThreadObject : public Waitable {
public:
    explicit ThreadObject(DWORD suspendCount) : suspendCount(suspendCount) {}

    bool TryTake(DWORD, bool&) override { return ended; }
    void Untake(DWORD, bool) override {}

    // All guarded by WaitLock().
    DWORD id = 0;  // 0 until the thread has started and published its id
    DWORD suspendCount;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct ThreadRecord;
void FinishThread(ThreadRecord& record);

// What the stand-in knows of the calling thread. Only the thread itself touches its record.
struct ThreadRecord {
    std::shared_ptr<ThreadObject> object;  // made on first use for threads that CreateThread did not start
    std::vector<std::weak_ptr<OwnedByThread>> owned;
    DWORD exitCode = 0;

    // Every thread that used the stand-in ends here: CreateThread's, std::thread's, the main thread.
    ~ThreadRecord() { FinishThread(*this); }
};

thread_local ThreadRecord t_record;
thread_local DWORD t_threadId = 0;

// A forked child's thread is a new kernel thread; its cached id would be the parent's.
[[maybe_unused]] const int kResetIdAfterFork = pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

void FinishThread(ThreadRecord& record) {
    const DWORD threadId = GetCurrentThreadId();
    std::vector<std::shared_ptr<OwnedByThread>> owned;  // released after the wait lock
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        for (const auto& weak : record.owned) {
            if (auto object = weak.lock()) {
                object->AbandonByEndingThread(threadId);
                owned.push_back(std::move(object));
            }
        }
        record.owned.clear();
        if (record.object) {
            record.object->exitCode = record.exitCode;
            record.object->ended = true;
        }
    }
    NotifyWaiters();
}

struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

// Runs on the new thread. The end (exit code, signalled handle, abandoned mutexes) is recorded by the
// thread record's destructor, which runs among the thread's last steps: also after ExitThread, which
// unwinds through here, and late enough that a waiter that goes on to unload the module does not pull
// the code from under the thread (the C library keeps a module with pending thread-local destructors).
void* ThreadMain(void* argument) {
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(argument));
    ThreadRecord& record = t_record;
    record.object = start->object;
    {
        std::unique_lock<std::mutex> held(WaitLock());
        start->object->id = GetCurrentThreadId();
        NotifyWaiters();
        while (start->object->suspendCount > 0) WaitForChange(held);
    }
    const LPTHREAD_START_ROUTINE routine = start->routine;
    const LPVOID parameter = start->parameter;
    start.reset();
    record.exitCode = routine(parameter);
    return nullptr;
}

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

}  // namespace

std::shared_ptr<Waitable> CurrentThreadObject() {
    ThreadRecord& record = t_record;
    if (!record.object) {
        auto object = std::make_shared<ThreadObject>(0);
        std::lock_guard<std::mutex> guard(WaitLock());
        object->id = GetCurrentThreadId();
        record.object = std::move(object);
    }
    return record.object;
}

void NoteOwnedByCurrentThread(const std::shared_ptr<OwnedByThread>& object) { t_record.owned.push_back(object); }

void NoteReleasedByCurrentThread(const OwnedByThread* object) {
    std::erase_if(t_record.owned, [object](const std::weak_ptr<OwnedByThread>& weak) {
        auto held = weak.lock();
        return !held || held.get() == object;
    });
}

}  // namespace kv::platform

using kv::platform::ThreadObject;

HANDLE CreateThread(SECURITY_ATTRIBUTES* /*sa*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>((flags & CREATE_SUSPENDED) ? 1 : 0);
    auto* block = new (std::nothrow) kv::platform::StartBlock{object, start, param};
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Detached: the thread object, not a join, carries the end and the exit code to whoever waits.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
        SIZE_T size = std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, kv::platform::ThreadMain, block);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD id = 0;
    {
        std::unique_lock<std::mutex> held(kv::platform::WaitLock());
        while (object->id == 0) kv::platform::WaitForChange(held);
        id = object->id;
    }
    HANDLE handle = kv::platform::RegisterWaitable(object);
    if (threadId) *threadId = id;
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
}

DWORD ResumeThread(HANDLE thread) {
    auto object = kv::platform::LookupWaitableAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    DWORD previous = 0;
    {
        std::lock_guard<std::mutex> guard(kv::platform::WaitLock());
        previous = object->suspendCount;
        if (object->suspendCount > 0) --object->suspendCount;
    }
    if (previous == 1) kv::platform::NotifyWaiters();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto object = kv::platform::LookupWaitableAs<ThreadObject>(thread);
    if (!object || exitCode == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(kv::platform::WaitLock());
    *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
    if (thread == kv::platform::kCurrentThreadPseudoHandle) return GetCurrentThreadId();
    auto object = kv::platform::LookupWaitableAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(kv::platform::WaitLock());
    return object->id;
}

HANDLE GetCurrentThread() { return kv::platform::kCurrentThreadPseudoHandle; }

HANDLE GetCurrentProcess() { return kv::platform::kCurrentProcessPseudoHandle; }

DWORD GetCurrentThreadId() {
    DWORD& id = kv::platform::t_threadId;
    if (id == 0) id = static_cast<DWORD>(gettid());
    return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

namespace {

// The thread's kernel ID (its tid), 0 for a handle that names no thread of this process.
DWORD KernelThreadId(HANDLE thread) {
    if (thread == GetCurrentThread()) return GetCurrentThreadId();
    return GetThreadId(thread);
}

}  // namespace

BOOL SetThreadPriority(HANDLE thread, int priority) {
    const DWORD id = KernelThreadId(thread);
    if (id == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int nice = priority <= THREAD_PRIORITY_IDLE           ? 19
                     : priority <= THREAD_PRIORITY_LOWEST       ? 10
                     : priority <= THREAD_PRIORITY_BELOW_NORMAL ? 5
                                                                : 0;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    const DWORD id = KernelThreadId(thread);
    if (id == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0x7fffffff;  // THREAD_PRIORITY_ERROR_RETURN
    }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
    return nice >= 19 ? THREAD_PRIORITY_IDLE
           : nice >= 10 ? THREAD_PRIORITY_LOWEST
           : nice >= 5  ? THREAD_PRIORITY_BELOW_NORMAL
                        : THREAD_PRIORITY_NORMAL;
}

void ExitThread(DWORD exitCode) {
    kv::platform::t_record.exitCode = exitCode;
    // Unwinds the thread's stack, running destructors, up to ThreadMain (or the std::thread entry).
    pthread_exit(nullptr);
}
