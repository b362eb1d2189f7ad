// Waits on one or many kernel objects, and DuplicateHandle.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <vector>

#include "platform/Waitable.h"

namespace kv::platform {

namespace {

struct WaitState {
    std::mutex lock;  // the wait lock: guards the state of every Waitable
    std::condition_variable changed;
};

WaitState& TheWaitState() {
    // Never destroyed: threads may still wait or signal while static objects are torn down at exit.
    static WaitState* state = new WaitState;
    return *state;
}

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// A wait on objects that other processes change looks again after this long at first, then less often:
// often while the wait is young, as when processes take turns at the log's mutex line by line, rarely once
// it has lasted (a process waiting for another's long job should not spin).
constexpr auto kFirstPollInterval = std::chrono::microseconds(250);
constexpr auto kYoungWait = std::chrono::milliseconds(100);
constexpr auto kLongestYoungPollInterval = std::chrono::milliseconds(2);
constexpr auto kLongestPollInterval = std::chrono::milliseconds(20);

using Objects = std::vector<std::shared_ptr<Waitable>>;

// With the wait lock held: WAIT_OBJECT_0 + i / WAIT_ABANDONED_0 + i for the first object that could be
// taken, WAIT_TIMEOUT if none.
DWORD TryTakeAny(const Objects& objects, DWORD threadId) {
    for (size_t i = 0; i < objects.size(); ++i) {
        bool abandoned = false;
        if (objects[i]->TryTake(threadId, abandoned)) {
            return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
        }
    }
    return WAIT_TIMEOUT;
}

// With the wait lock held: takes every object or none. Objects of this process cannot change while the
// lock is held; those shared with other processes are taken one by one and given back if a later one fails.
// Objects of this process go first, so that a wait that cannot succeed does not touch the shared ones.
DWORD TryTakeAll(const Objects& objects, DWORD threadId) {
    std::vector<size_t> order;
    order.reserve(objects.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->ChangesOutsideProcess() == (pass == 1)) order.push_back(i);
        }
    }
    std::vector<bool> abandoned(objects.size(), false);
    for (size_t taken = 0; taken < order.size(); ++taken) {
        bool wasAbandoned = false;
        if (!objects[order[taken]]->TryTake(threadId, wasAbandoned)) {
            while (taken-- > 0) objects[order[taken]]->Untake(threadId, abandoned[order[taken]]);
            return WAIT_TIMEOUT;
        }
        abandoned[order[taken]] = wasAbandoned;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (abandoned[i]) return static_cast<DWORD>(WAIT_ABANDONED_0 + i);
    }
    return WAIT_OBJECT_0;
}

DWORD WaitOn(const Objects& objects, bool waitAll, DWORD milliseconds) {
    const DWORD threadId = GetCurrentThreadId();
    const bool polls = std::any_of(objects.begin(), objects.end(),
                                   [](const auto& object) { return object->ChangesOutsideProcess(); });
    const bool forever = milliseconds == INFINITE;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::chrono::steady_clock::duration pollInterval = kFirstPollInterval;

    WaitState& state = TheWaitState();
    std::unique_lock<std::mutex> guard(state.lock);
    for (;;) {
        const DWORD result = waitAll ? TryTakeAll(objects, threadId) : TryTakeAny(objects, threadId);
        if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
        const auto now = std::chrono::steady_clock::now();
        if (!forever && now >= deadline) return WAIT_TIMEOUT;
        if (polls) {
            auto until = now + pollInterval;
            if (!forever) until = std::min(until, deadline);
            state.changed.wait_until(guard, until);
            const std::chrono::steady_clock::duration longest =
                now - start < kYoungWait ? kLongestYoungPollInterval : kLongestPollInterval;
            pollInterval = std::min<std::chrono::steady_clock::duration>(pollInterval * 2, longest);
        } else if (forever) {
            state.changed.wait(guard);
        } else {
            state.changed.wait_until(guard, deadline);
        }
    }
}

}  // namespace

Waitable::~Waitable() = default;

std::mutex& WaitLock() { return TheWaitState().lock; }

void NotifyWaiters() { TheWaitState().changed.notify_all(); }

void WaitForChange(std::unique_lock<std::mutex>& held) { TheWaitState().changed.wait(held); }

HANDLE RegisterWaitable(std::shared_ptr<Waitable> object) {
    std::shared_ptr<WaitableHandle> handle(new (std::nothrow) WaitableHandle(std::move(object)));
    HANDLE result = handle ? RegisterHandle(std::move(handle)) : nullptr;
    if (!result) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
}

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle) {
    if (handle == kCurrentThreadPseudoHandle) return CurrentThreadObject();
    auto named = LookupHandleAs<WaitableHandle>(handle);
    return named ? named->Object() : nullptr;
}

}  // namespace kv::platform

using kv::platform::Waitable;

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    std::shared_ptr<Waitable> object = kv::platform::LookupWaitable(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return kv::platform::WaitOn({object}, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    kv::platform::Objects objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<Waitable> object = kv::platform::LookupWaitable(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Taking one object twice in a wait for all cannot be undone consistently; Windows refuses it too.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return kv::platform::WaitOn(objects, waitAll != FALSE, milliseconds);
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD /*access*/,
                     BOOL /*inherit*/, DWORD /*options*/) {
    // Only handles within this process can be duplicated: the stand-in has no handle of another process.
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || target == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (source == GetCurrentThread()) {
        // As on Windows, duplicating the pseudo handle gives a real handle on the calling thread.
        *target = kv::platform::RegisterWaitable(kv::platform::CurrentThreadObject());
        return *target ? TRUE : FALSE;
    }
    std::shared_ptr<kv::platform::KernelObject> object = kv::platform::LookupHandle(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = kv::platform::RegisterHandle(std::move(object));
    return TRUE;
}
