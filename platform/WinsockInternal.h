#pragma once
// What the Winsock stand-in keeps beside its sockets, shared with the tests' controls of it: the
// count of start-ups in force and the host names that resolve without a name service.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv::platform::detail {

std::atomic<int>& WinsockStartups();

struct HostTable {
    std::mutex lock;  // guards names
    // A name (compared without regard to case) and its numeric addresses in the order they resolve.
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> names;
};
HostTable& DefinedHosts();

}  // namespace kv::platform::detail
