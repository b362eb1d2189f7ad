#pragma once
// What tests set of the HTTPS requests platform/winhttp.h makes.
#include <string>

#include "platform/winhttp.h"

namespace kv::platform {
// The trusted certificate authorities (a PEM file) of HTTPS requests in place of the system's; empty
// restores the system's. For tests of a loopback server whose certificate they make themselves.
void SetWinHttpCaFileForTesting(const std::string& pemFile);
}  // namespace kv::platform
