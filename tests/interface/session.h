#pragma once
// What tests set of the session, the user name and the precise clock platform/session.h serves.
#include <functional>

#include "platform/session.h"

namespace kv::platform {

// The session the own process reports; a lookup that fails when `fails` is set (ERROR_ACCESS_DENIED).
void SetSessionForTesting(DWORD sessionId, bool fails = false);
// Makes GetUserNameExW fail with this error (0: works again).
void SetUserNameFailureForTesting(DWORD error);
// A clock for GetSystemTimePreciseAsFileTime as a FILETIME count; null restores the real clock.
void SetPreciseFileTimeForTesting(std::function<ULONGLONG()> clock);
// Session 1, user name works, real clock.
void ResetSessionForTesting();

}  // namespace kv::platform
