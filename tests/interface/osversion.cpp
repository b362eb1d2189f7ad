/*
 * Packs a Windows version into one 64-bit value and stores it as the version that is reported.
 */
#include "tests/interface/osversion.h"

#include "platform/OsVersionInternal.h"

namespace kv::platform {
void SetOsVersionForTesting(DWORD major, DWORD minor, WORD servicePackMajor) {
    // Major sits from bit 32, minor from bit 16, service pack below: 6, 1, 1 gives
    // 0x0000000600010001.
    detail::ReportedOsVersion().store(major == 0 && minor == 0 ? detail::kWindows10Version
                                                               : (static_cast<ULONGLONG>(major) << 32) |
                                                                     (static_cast<ULONGLONG>(minor) << 16) |
                                                                     servicePackMajor);
}
}  // namespace kv::platform
