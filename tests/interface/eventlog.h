#pragma once
// Test controls of the event log (platform/eventlog.h): its entries read back, its calls made to fail.
#include <string>
#include <vector>

#include "platform/eventlog.h"

namespace kv::platform {

struct EventLogEntry {
    std::u16string source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::u16string> strings;
    std::vector<BYTE> data;
};

// Every entry of the current state folder's event log, oldest first.
std::vector<EventLogEntry> ReadEventLogForTesting();
// Makes RegisterEventSourceW and/or ReportEventW fail (ERROR_ACCESS_DENIED) until called with false.
void FailEventLogForTesting(bool registerFails, bool reportFails);

}  // namespace kv::platform
