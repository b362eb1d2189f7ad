#pragma once
// The version the stand-in reports, shared by the version helpers and the tests' control of it.
#include <atomic>

#include "platform/types.h"

namespace kv::platform::detail {
// Packed major << 32 | minor << 16 | service pack; one atomic, so a test's change is seen whole.
constexpr ULONGLONG kWindows10Version = 10ULL << 32;
std::atomic<ULONGLONG>& ReportedOsVersion();
}  // namespace kv::platform::detail
