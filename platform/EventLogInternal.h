#pragma once
// Inside the event-log stand-in: where its file lies and the failures a test switched on. Not for
// use outside platform/EventLog.cpp and the event-log test controls (tests/interface/).
#include <atomic>
#include <string>

namespace kv::platform::detail {

// The log file of the current state folder (its form: platform/eventlog.h).
std::string EventLogPath();

struct EventLogFailures {
    std::atomic<bool> registerFails{false};  // RegisterEventSourceW fails with ERROR_ACCESS_DENIED
    std::atomic<bool> reportFails{false};    // ReportEventW fails with ERROR_ACCESS_DENIED
};
EventLogFailures& EventLogFaults();

}  // namespace kv::platform::detail
