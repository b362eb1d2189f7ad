#pragma once
// What tests set and read of the logon authority platform/logon.h serves.
#include <string>

#include "platform/logon.h"

namespace kv::platform {

void DefineAccountForTesting(const TestAccount& account);
void SetProcessAccountNameForTesting(const std::u16string& name);  // empty restores the real one
LsaStats LsaStatsForTesting();
// Makes RevertToSelf fail with this error (0: works again), after letting succeedFirst calls through.
void SetRevertFailureForTesting(DWORD error, unsigned succeedFirst = 0);
// Forgets the defined accounts, statistics, failures and the test account name.
void ResetLogonForTesting();

}  // namespace kv::platform
