// OLE dates: days from 30 December 1899 with the time of day as a fraction.
#include <cmath>

#include "platform/Calendar.h"
#include "platform/oleauto.h"

namespace {

constexpr long long kDayZero = kv::platform::DaysFromCivil(1899, 12, 30);
constexpr double kFirstDate = -657434.0;  // 1 January 100
constexpr double kEndDate = 2958466.0;    // 1 January 10000, not included

}  // namespace

INT SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date) {
    if (time == nullptr || date == nullptr) return FALSE;
    SYSTEMTIME t = *time;
    // The result holds whole seconds, so the milliseconds are dropped and not rounded.
    t.wMilliseconds = 0;
    if (t.wYear < 100 || t.wYear > 9999 || !kv::platform::IsValidSystemTime(t)) return FALSE;
    // The time of day moves away from zero on both sides of day zero: 29 December 1899 at 06:00 is
    // day -1 and becomes -1.25, not -0.75.
    const double days = static_cast<double>(kv::platform::DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kDayZero);
    const double fraction = ((t.wHour * 60.0 + t.wMinute) * 60.0 + t.wSecond) / 86400.0;
    *date = days >= 0 ? days + fraction : days - fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* time) {
    // The range test is negated as a whole so that a NaN, which fails both comparisons, is refused
    // too.
    if (time == nullptr || !(date >= kFirstDate && date < kEndDate)) return FALSE;
    long long days = static_cast<long long>(std::trunc(date));
    // Truncation and the absolute difference undo the sign rule of SystemTimeToVariantTime: -1.25
    // gives day -1 and 21600 seconds, which is 06:00.
    long long seconds = std::llround(std::fabs(date - static_cast<double>(days)) * 86400.0);
    if (seconds >= 86400) {  // rounded up to the next midnight
        seconds -= 86400;
        ++days;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    kv::platform::CivilFromDays(days + kDayZero, year, month, day);
    // A date within the last half second of 31 December 9999 passes the range test and is then
    // carried into year 10000.
    if (year > 9999) return FALSE;
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wDayOfWeek = kv::platform::DayOfWeek(days + kDayZero);
    t.wHour = static_cast<WORD>(seconds / 3600);
    t.wMinute = static_cast<WORD>(seconds / 60 % 60);
    t.wSecond = static_cast<WORD>(seconds % 60);
    *time = t;
    return TRUE;
}
