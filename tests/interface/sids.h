#pragma once
// What tests set of the process token's groups and the account lookup platform/sids.h serves.
#include "platform/sids.h"

namespace kv::platform {

// The groups of the process token. A normal user's token (the default) holds Users, Interactive and
// Authenticated Users; with administrator set it also holds BUILTIN\Administrators (with the given
// attributes, for instance 0 or SE_GROUP_USE_FOR_DENY_ONLY for a filtered token).
void SetProcessTokenAdministratorForTesting(bool administrator, DWORD attributes = SE_GROUP_ENABLED);
// Makes every LookupAccountSidW fail with this error (0: works again).
void SetAccountLookupFailureForTesting(DWORD error);
void ResetTokenGroupsForTesting();

}  // namespace kv::platform
