#pragma once
// Test controls of DocumentPropertiesW (platform/docproperties.h): a driver that crashes inside it,
// and the count of its calls.
#include <string_view>

#include "platform/docproperties.h"

namespace kv::platform::spooler {

// Makes the driver of printers using `driverName` crash inside DocumentPropertiesW: the call throws
// kv::platform::StructuredException{exceptionCode} (platform/seh.h) as a driver's access violation
// would be raised on Windows. Driver names are matched without regard to case; code 0 stops the
// crashes of that driver. ResetDocumentPropertiesForTesting clears every switch and the call count.
void CrashDriverInDocumentPropertiesForTesting(std::u16string_view driverName, DWORD exceptionCode);
void ResetDocumentPropertiesForTesting();
// Calls of DocumentPropertiesW since the last reset.
unsigned DocumentPropertiesCallCount();

}  // namespace kv::platform::spooler
