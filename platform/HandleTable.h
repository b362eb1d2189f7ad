#pragma once
// The one handle space of the stand-in. Files, events, mutexes, semaphores and threads are all
// kernel objects reached through a HANDLE, and one CloseHandle closes any of them, as on Windows.
#include <memory>

#include "platform/types.h"

namespace kv::platform {

// Base of everything a HANDLE can name. Subclasses add their own state (and wait support).
struct KernelObject {
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject();

    // Called once, when the last handle naming this object is closed (an object registered under several
    // handles, as a duplicated handle is, stays open until all are closed). Returning false makes CloseHandle
    // return FALSE; the implementation sets the last error. Threads still holding a reference from
    // LookupHandle keep the object alive, so release the OS resources that others must see released here
    // (share reservations, names) and memory or descriptors in the destructor.
    virtual bool Close();

private:
    friend struct HandleTableAccess;
    std::size_t handleCount_ = 0;  // guarded by the handle table's lock
};

// Adds `object` to the table and returns a new handle for it: never null, never INVALID_HANDLE_VALUE or
// another pseudo handle, a multiple of 4 as on Windows, and not reused within the life of the process.
// Null `object` returns null.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or null for an unknown or closed handle. Does not set the last error.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object a handle names if it is of type T, else null (a file handle passed to SetEvent, say).
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Takes a handle out of the table without calling Close; `wasLast` tells whether no other handle names the
// object. Null for a handle that was not in the table.
std::shared_ptr<KernelObject> TakeHandle(HANDLE handle, bool& wasLast);

// Removes a handle and, if it was the object's last, calls Close. What CloseHandle does; false with
// ERROR_INVALID_HANDLE for an unknown handle, false if Close failed.
bool CloseRegisteredHandle(HANDLE handle);

}  // namespace kv::platform
