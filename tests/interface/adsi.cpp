/*
 * Adds entries to the directory's in-memory objects and clears them, under the directory's own
 * lock.
 */
#include "tests/interface/adsi.h"

#include <mutex>

#include "platform/AdsiInternal.h"

namespace kv::platform {

void DefineDirectoryObjectForTesting(const std::u16string& path, const std::u16string& sidText,
                                     const std::vector<std::u16string>& members) {
    auto& d = detail::Directory();
    std::lock_guard<std::mutex> guard(d.lock);
    // Defining a path again replaces its entry. Member paths are not checked here, so a group may
    // be defined before its members.
    d.objects[path] = detail::DirectoryEntry{sidText, members};
}

void ResetDirectoryForTesting() {
    auto& d = detail::Directory();
    std::lock_guard<std::mutex> guard(d.lock);
    d.objects.clear();
}

}  // namespace kv::platform
