/*
 * Stores a test's certificate authority file in the shared settings under their lock, ready for
 * later requests.
 */
#include "tests/interface/winhttp.h"

#include <mutex>

#include "platform/WinHttpInternal.h"

namespace kv::platform {
void SetWinHttpCaFileForTesting(const std::string& pemFile) {
    auto& authorities = detail::TrustedAuthorities();
    std::lock_guard<std::mutex> guard(authorities.lock);
    authorities.pemFile = pemFile;
}
}  // namespace kv::platform
