#pragma once
// Test controls of the PrintTicket library (platform/prntvpt.h): failing and crashing calls,
// drivers that drop or alter a setting in a merge, and what was left open.
#include <string_view>

#include "platform/prntvpt.h"

namespace kv::platform::printticket {

// The next `times` calls return `result` without doing anything (a failure code, or a success code
// such as S_PT_CONFLICT_RESOLVED for the merge, which then still merges).
void FailCall(Call call, HRESULT result, unsigned times = 1);
// The next PTGetPrintCapabilities call of a printer's driver raises a structured exception with
// this code (a driver that crashes inside the library); 0 clears it.
void CrashInPrintCapabilitiesForTesting(DWORD exceptionCode);
// Merges leave out the ParameterInit with this name (QName with the keywords prefix psk, or with the
// driver's private prefix), as a driver that drops a setting does; an empty name clears it.
void DropParameterInMergeForTesting(std::u16string_view parameterName);
// Merges write this value for the ParameterInit with this name; an empty name clears it.
void AlterParameterInMergeForTesting(std::u16string_view parameterName, std::u16string_view value);
// Providers opened and not closed, and DEVMODEs handed out and not released.
unsigned OpenProviderCount();
unsigned UnreleasedDevModeCount();
// Clears every injected failure and switch.
void ResetForTesting();

// The size of the private part of the DEVMODE of the stand-in's drivers (0 for a driver without
// finishing features).
DWORD DriverExtraSize(bool hasFinishing);

}  // namespace kv::platform::printticket
