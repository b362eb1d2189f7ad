#pragma once
// The authority file HTTPS requests trust in place of the system's, shared by the requests and the
// tests' control of it.
#include <mutex>
#include <string>

namespace kv::platform::detail {
struct TrustedAuthorityFile {
    std::mutex lock;      // guards pemFile
    std::string pemFile;  // empty: the system's authorities
};
TrustedAuthorityFile& TrustedAuthorities();
}  // namespace kv::platform::detail
