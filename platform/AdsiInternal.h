#pragma once
// The objects of the stand-in's directory, shared by ADsOpenObject and the tests' controls of it.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv::platform::detail {

struct DirectoryEntry {
    std::u16string sidText;
    std::vector<std::u16string> members;  // paths of other objects; non-empty makes it a group
};
struct DirectoryState {
    std::mutex lock;  // guards objects
    std::map<std::u16string, DirectoryEntry> objects;  // by ADsPath
};
DirectoryState& Directory();

}  // namespace kv::platform::detail
