#pragma once
// What WaitForSingleObject / WaitForMultipleObjects need of an object. Events, mutexes, semaphores and
// threads derive their state from Waitable; a handle names it through a WaitableHandle. Other stand-in
// objects that Windows makes waitable (a process, say) derive from Waitable the same way.
//
// Lock: the state of every Waitable is guarded by the one wait lock, WaitLock(). A single lock for all
// objects is what lets a wait on several objects test and take all of them at once (waitAll) without a
// lock order between objects. Whoever changes state so that a waiter might go on calls NotifyWaiters().
#include <memory>
#include <mutex>

#include "platform/HandleTable.h"
#include "platform/kernel.h"

namespace kv::platform {

class Waitable {
public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable();

    // Called with the wait lock held. If the object is signalled for `threadId`, takes it (an auto-reset
    // event resets, a semaphore counts down, a mutex gets its owner) and returns true; `abandoned` is set
    // when a mutex whose owner died is taken over. Otherwise changes nothing and returns false.
    // Must not block for long: objects shared with other processes try their lock without waiting.
    virtual bool TryTake(DWORD threadId, bool& abandoned) = 0;

    // Called with the wait lock held: gives back what the last successful TryTake of `threadId` took, for
    // a wait on all objects that could not take every one of them. `abandoned` is what that TryTake said.
    virtual void Untake(DWORD threadId, bool abandoned) = 0;

    // True for objects whose state other processes change: nothing in this process would wake a waiter,
    // so waits on them look again at short intervals.
    virtual bool ChangesOutsideProcess() const { return false; }
};

// A handle on a Waitable. Several handles may name one object (a named object opened twice).
class WaitableHandle : public KernelObject {
public:
    explicit WaitableHandle(std::shared_ptr<Waitable> object) : object_(std::move(object)) {}
    const std::shared_ptr<Waitable>& Object() const { return object_; }

private:
    const std::shared_ptr<Waitable> object_;
};

// Registers a new handle for `object`; null (with ERROR_NOT_ENOUGH_MEMORY) only if that fails.
HANDLE RegisterWaitable(std::shared_ptr<Waitable> object);

// The object behind a handle (also the pseudo handle of the current thread), or null.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupWaitableAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupWaitable(handle));
}

// The thread object of the calling thread (threads not started by CreateThread get one on first use).
std::shared_ptr<Waitable> CurrentThreadObject();

std::mutex& WaitLock();
// Wakes every waiter to look at its objects again. Call with or without the wait lock held.
void NotifyWaiters();
// Sleeps until the next NotifyWaiters(); `held` holds the wait lock. May wake early: test and loop.
void WaitForChange(std::unique_lock<std::mutex>& held);

// Mutexes that a thread owns are abandoned when it ends, as on Windows. The owner thread tells the
// bookkeeping when it takes and finally releases one; both calls are made with the wait lock held.
class OwnedByThread {
public:
    virtual ~OwnedByThread() = default;
    // With the wait lock held, on the ending thread: give up ownership and mark the object abandoned.
    virtual void AbandonByEndingThread(DWORD threadId) = 0;
};
void NoteOwnedByCurrentThread(const std::shared_ptr<OwnedByThread>& object);
void NoteReleasedByCurrentThread(const OwnedByThread* object);

}  // namespace kv::platform
