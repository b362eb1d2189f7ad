// Sleeps, tick counts and wall-clock time, behind a clock that tests can replace.
#include <time.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Calendar.h"
#include "platform/KernelInternal.h"
#include "platform/kernel.h"

namespace kv::platform {

// The initialization of a local static is thread-safe, so the first callers may race here. The
// state's clock must be read under its lock, as TestClock does.
detail::ClockState& detail::TheClockState() {
    static ClockState* state = new ClockState;  // never destroyed: logging may read the time at exit
    return *state;
}

namespace {

// Returns a counted reference taken under the lock. The caller then uses the clock without the
// lock, and the clock stays alive even if it is replaced meanwhile. Null means that no test clock
// is set.
std::shared_ptr<const Clock> TestClock() {
    detail::ClockState& state = detail::TheClockState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.clock;
}

// 100-nanosecond intervals between 1601-01-01 (FILETIME's origin) and 1970-01-01.
constexpr ULONGLONG kFileTimeOfUnixEpoch = 116444736000000000ull;

// tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become January 2024.
// Nanoseconds are cut, not rounded: 999999999 gives 999 ms.
SYSTEMTIME FromTm(const tm& parts, long nanoseconds) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(parts.tm_year + 1900);
    st.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st.wDay = static_cast<WORD>(parts.tm_mday);
    st.wHour = static_cast<WORD>(parts.tm_hour);
    st.wMinute = static_cast<WORD>(parts.tm_min);
    st.wSecond = static_cast<WORD>(parts.tm_sec);
    st.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
    return st;
}

timespec RealNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// The current time as seconds and nanoseconds since 1970 (UTC): the test clock's local time converted
// back through the time zone when a test clock is set, else the real clock.
timespec Now() {
    // One reference serves both the test and the call, so a clock swapped in between cannot
    // matter.
    auto clock = TestClock();
    // A test clock may supply only ticks; wall-clock time then stays real.
    if (!clock || !clock->localTime) return RealNow();
    const SYSTEMTIME local = clock->localTime();
    tm parts{};
    parts.tm_year = local.wYear - 1900;
    parts.tm_mon = local.wMonth - 1;
    parts.tm_mday = local.wDay;
    parts.tm_hour = local.wHour;
    parts.tm_min = local.wMinute;
    parts.tm_sec = local.wSecond;
    // A negative value makes mktime work out itself whether daylight saving time applies on that
    // date.
    parts.tm_isdst = -1;
    timespec now{};
    now.tv_sec = mktime(&parts);
    now.tv_nsec = static_cast<long>(local.wMilliseconds) * 1000000;
    return now;
}

}  // namespace

}  // namespace kv::platform

// Waits in real time even when a test clock is set.
void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // INFINITE is the largest DWORD; taken as a plain number it would end the sleep after about
    // 49.7 days.
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Uses the monotonic clock, so setting the system's time does not make the count jump. 12 s and
// 345678901 ns give 12345.
ULONGLONG GetTickCount64() {
    auto clock = kv::platform::TestClock();
    if (clock && clock->ticks) return clock->ticks();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; unsigned differences stay
// right across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

// A test clock's value is handed over as it is, without a trip through the time zone.
void GetLocalTime(SYSTEMTIME* st) {
    if (st == nullptr) return;
    auto clock = kv::platform::TestClock();
    if (clock && clock->localTime) {
        *st = clock->localTime();
        return;
    }
    const timespec now = kv::platform::RealNow();
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    *st = kv::platform::FromTm(parts, now.tv_nsec);
}

// Goes through Now(), so a test clock's local time is converted to UTC and the day of the week is
// computed afresh.
void GetSystemTime(SYSTEMTIME* st) {
    if (st == nullptr) return;
    const timespec now = kv::platform::Now();
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    *st = kv::platform::FromTm(parts, now.tv_nsec);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
    if (ft == nullptr) return;
    const timespec now = kv::platform::Now();
    // Signed arithmetic: a test clock may stand before 1970.
    const LONGLONG sinceUnixEpoch = static_cast<LONGLONG>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
    // A negative offset wraps in unsigned arithmetic and so subtracts: one second before 1970 adds
    // -10000000 and gives 116444735990000000.
    const ULONGLONG value = kv::platform::kFileTimeOfUnixEpoch + static_cast<ULONGLONG>(sinceUnixEpoch);
    ft->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

namespace {
constexpr ULONGLONG kTicksPerDay = 864000000000ull;
// Added or subtracted to move between the calendar helpers' day numbers and days since FILETIME's
// origin.
constexpr long long kDaysOf1601 = kv::platform::DaysFromCivil(1601, 1, 1);
}  // namespace

// The output is written only on success; a refused value leaves it untouched.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (fileTime == nullptr || systemTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The high half is widened before the shift, which would otherwise exceed its 32 bits.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks >= 0x8000000000000000ull) {  // Windows refuses the negative half
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const long long days = static_cast<long long>(ticks / kTicksPerDay) + kDaysOf1601;
    ULONGLONG rest = ticks % kTicksPerDay;
    long long year = 0;
    unsigned month = 0, day = 0;
    kv::platform::CivilFromDays(days, year, month, day);
    // The last year that a SYSTEMTIME may hold on Windows; the reverse conversion has the same
    // limit.
    if (year > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wDayOfWeek = kv::platform::DayOfWeek(days);
    // Peels off hours, minutes and seconds in turn. A rest of 37230040000 gives hour 1, minute 2,
    // second 3 and 4 ms; anything below a millisecond is dropped.
    st.wHour = static_cast<WORD>(rest / 36000000000ull);
    rest %= 36000000000ull;
    st.wMinute = static_cast<WORD>(rest / 600000000ull);
    rest %= 600000000ull;
    st.wSecond = static_cast<WORD>(rest / 10000000ull);
    st.wMilliseconds = static_cast<WORD>(rest % 10000000ull / 10000ull);
    *systemTime = st;
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
    // The lower year limit keeps the day difference below from going negative before its cast to
    // unsigned.
    if (systemTime == nullptr || fileTime == nullptr || systemTime->wYear < 1601 || systemTime->wYear > 30827 ||
        !kv::platform::IsValidSystemTime(*systemTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    // 1601-01-01 is day 0, so 1601-01-02 00:00:01 becomes 864000000000 + 10000000 ticks. The day
    // of the week plays no part in the sum.
    const long long days = kv::platform::DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kDaysOf1601;
    const ULONGLONG ticks = static_cast<ULONGLONG>(days) * kTicksPerDay +
                            ((t.wHour * 60ull + t.wMinute) * 60ull + t.wSecond) * 10000000ull +
                            t.wMilliseconds * 10000ull;
    fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}
