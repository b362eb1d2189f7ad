#pragma once
// What tests set of the version platform/osversion.h reports.
#include "platform/osversion.h"

namespace kv::platform {
// 0, 0 restores Windows 10.
void SetOsVersionForTesting(DWORD major, DWORD minor, WORD servicePackMajor = 0);
}  // namespace kv::platform
