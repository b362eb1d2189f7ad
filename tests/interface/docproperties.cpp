/*
 * Sets, clears and counts through the one locked state that holds the crash codes by driver and
 * the call count.
 */
#include "tests/interface/docproperties.h"

#include <mutex>

#include "platform/SpoolerState.h"
#include "platform/text.h"

namespace kv::platform::spooler {

void CrashDriverInDocumentPropertiesForTesting(std::u16string_view driverName, DWORD exceptionCode) {
    detail::DocumentPropertiesSwitches& s = detail::DocumentPropertiesState();
    std::lock_guard<std::mutex> guard(s.lock);
    // The map is keyed by the upper-case name, so "KV Laser" and "kv laser" reach the same entry.
    const std::u16string key = kv::text::ToUpper(driverName);
    // Code 0 removes the entry instead of storing a zero; a driver without an entry is left as it
    // was.
    if (exceptionCode == 0)
        s.crashCodeByDriver.erase(key);
    else
        s.crashCodeByDriver[key] = exceptionCode;
}

void ResetDocumentPropertiesForTesting() {
    detail::DocumentPropertiesSwitches& s = detail::DocumentPropertiesState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.crashCodeByDriver.clear();
    s.calls = 0;
}

unsigned DocumentPropertiesCallCount() {
    detail::DocumentPropertiesSwitches& s = detail::DocumentPropertiesState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls;
}

}  // namespace kv::platform::spooler
