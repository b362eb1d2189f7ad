// The version the stand-in reports for the operating system (VerifyVersionInfoW and its mask).
#include <atomic>
#include <tuple>

#include "platform/OsVersionInternal.h"
#include "platform/errors.h"
#include "platform/osversion.h"

namespace kv::platform::detail {
// The static is built on the first call, so it is ready even for a caller that runs during static
// initialisation. Callers get the atomic itself and may store another packed version in it.
std::atomic<ULONGLONG>& ReportedOsVersion() {
    static std::atomic<ULONGLONG> version{kWindows10Version};
    return version;
}
}  // namespace kv::platform::detail

namespace {

// The comparison is the reported version against the asked one, negative when the reported one is
// lower. A part that is asked for with no condition set has condition 0 and does not hold.
bool Holds(BYTE condition, int comparison) {
    switch (condition) {
    case VER_EQUAL: return comparison == 0;
    case VER_GREATER: return comparison > 0;
    case VER_GREATER_EQUAL: return comparison >= 0;
    case VER_LESS: return comparison < 0;
    case VER_LESS_EQUAL: return comparison <= 0;
    default: return false;
    }
}

// Each type bit owns three bits of the mask, at three times its bit number: VER_MAJORVERSION is 2,
// so its index is 1 and its condition lies in bits 3 to 5. typeBit must be a single bit.
BYTE ConditionOf(ULONGLONG mask, DWORD typeBit) {
    int index = 0;
    while (index < 8 && (typeBit >> index) != 1) ++index;
    return static_cast<BYTE>((mask >> (index * 3)) & 7);
}

template <class T>
int Compare(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    for (int index = 0; index < 8; ++index) {
        if ((typeMask & (1u << index)) != 0) {
            // The old condition has to go first. OR-ing VER_GREATER (2) onto VER_EQUAL (1) would
            // otherwise give 3, which is VER_GREATER_EQUAL.
            conditionMask &= ~(7ULL << (index * 3));
            conditionMask |= static_cast<ULONGLONG>(condition & 7) << (index * 3);
        }
    }
    return conditionMask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* versionInfo, DWORD typeMask, ULONGLONG conditionMask) {
    if (versionInfo == nullptr || typeMask == 0 || conditionMask == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    const ULONGLONG packed = kv::platform::detail::ReportedOsVersion().load();
    const DWORD major = static_cast<DWORD>(packed >> 32);
    const DWORD minor = static_cast<DWORD>((packed >> 16) & 0xFFFF);
    const WORD servicePack = static_cast<WORD>(packed & 0xFFFF);
    const bool majorAsked = (typeMask & VER_MAJORVERSION) != 0;
    const bool minorAsked = (typeMask & VER_MINORVERSION) != 0;
    const bool packAsked = (typeMask & VER_SERVICEPACKMAJOR) != 0;
    bool ok = true;
    // A minimum version "6.1 SP0 or later" means the triple, not each part: 10.0 is later than 6.1.
    if (majorAsked && minorAsked && ConditionOf(conditionMask, VER_MAJORVERSION) == ConditionOf(conditionMask, VER_MINORVERSION)) {
        // Tuples compare from the left, so 10.0 against 6.1 is settled by the major number. A
        // service pack that was not asked for is 0 on both sides and cannot decide the result.
        const auto mine = std::make_tuple(major, minor, packAsked ? servicePack : WORD{0});
        const auto asked = std::make_tuple(versionInfo->dwMajorVersion, versionInfo->dwMinorVersion,
                                           packAsked ? versionInfo->wServicePackMajor : WORD{0});
        ok = Holds(ConditionOf(conditionMask, VER_MAJORVERSION), Compare(mine, asked));
    } else {
        // With different conditions, or without both major and minor, each asked part is judged by
        // its own condition and all of them must hold.
        if (majorAsked) ok = ok && Holds(ConditionOf(conditionMask, VER_MAJORVERSION), Compare(major, versionInfo->dwMajorVersion));
        if (minorAsked) ok = ok && Holds(ConditionOf(conditionMask, VER_MINORVERSION), Compare(minor, versionInfo->dwMinorVersion));
        if (packAsked)
            ok = ok && Holds(ConditionOf(conditionMask, VER_SERVICEPACKMAJOR), Compare(servicePack, versionInfo->wServicePackMajor));
    }
    if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
    return ok ? TRUE : FALSE;
}
