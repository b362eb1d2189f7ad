#pragma once
// Shared pieces of the configuration tests: the companion libraries built in tests/support/config.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace kv::test {

// The folder of the configuration tests' companion libraries.
inline std::string ConfigCompanionDir() {
    const char* binary = std::getenv("KV_TEST_BINARY_DIR");
    return std::string(binary != nullptr ? binary : ".") + "/tests/support/config";
}

inline std::u16string ConfigCompanion(const char* file) {
    return kv::text::FromUtf8(ConfigCompanionDir() + "/" + file);
}

}  // namespace kv::test
