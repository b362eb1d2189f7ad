/*
 * Reads the start-up counter and edits the shared table of defined hosts; both edits take the
 * table's lock. Defined names stay for the process until a reset clears them.
 */
#include "tests/interface/winsock.h"

#include "platform/WinsockInternal.h"

namespace kv::platform {

int WinsockStartupCountForTesting() { return detail::WinsockStartups().load(); }

void DefineHostForTesting(const std::u16string& name, const std::vector<std::u16string>& addresses) {
    auto& h = detail::DefinedHosts();
    std::lock_guard<std::mutex> guard(h.lock);
    h.names.emplace_back(name, addresses);
}

void ResetHostsForTesting() {
    auto& h = detail::DefinedHosts();
    std::lock_guard<std::mutex> guard(h.lock);
    h.names.clear();
}

}  // namespace kv::platform
