#pragma once
// The files that carry named mutexes and semaphores between the processes of one state folder:
// <StateDir()>/objects/<kind>-<name>.lock. Three independent locks meet on them:
//   - an open-file-description read lock on byte 0 while a process has the object open ("presence"):
//     when nobody else holds one, the object is new, as a Windows object is once its last handle closed;
//   - the object's own state lock (flock), which the object kind uses as it needs;
//   - objects/.guard (flock), held only while an object is opened, so that two processes opening one
//     name agree on which of them created it.
// Locks of both kinds belong to the open file and go away when the process dies.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace kv::platform {

// The file of a named object of `kind` ("mutex", "semaphore") in the current state folder, or an empty
// string with `error` set: names are at most MAX_PATH characters, as on Windows.
std::string NamedObjectPath(std::u16string_view name, const char* kind, DWORD& error);

class NamedObjectFile {
public:
    // Opens the object's file (creating it when `create`) and joins its users. `prepare(file, fresh)`
    // runs while no other process can open the object; `fresh` is true when no other process had it open,
    // so its content is stale or empty and must be set up. When `create` is false and the object is fresh,
    // it does not exist. Returns null with the last error set (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED...).
    static std::unique_ptr<NamedObjectFile> Open(const std::string& path, bool create,
                                                 const std::function<void(const NamedObjectFile& file, bool fresh)>& prepare,
                                                 bool& fresh);
    ~NamedObjectFile();
    NamedObjectFile(const NamedObjectFile&) = delete;
    NamedObjectFile& operator=(const NamedObjectFile&) = delete;

    // The object's content, small text kept in the file.
    std::string Read() const;
    void Write(const std::string& content) const;

    // The state lock. Lock waits; TryLock does not.
    void Lock() const;
    bool TryLock() const;
    void Unlock() const;

private:
    explicit NamedObjectFile(int descriptor) : descriptor_(descriptor) {}
    const int descriptor_;
};

}  // namespace kv::platform
