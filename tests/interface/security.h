#pragma once
// What tests set of the access tokens platform/security.h serves.
#include <vector>

#include "platform/security.h"

namespace kv::platform {

// Replaces the privileges the process token holds. An unknown name is ignored.
void SetProcessTokenPrivilegesForTesting(const std::vector<TokenPrivilegeSetting>& privileges);
// The privileges the process token holds now, by name, in LUID order.
std::vector<TokenPrivilegeSetting> ProcessTokenPrivilegesForTesting();
// Gives the calling thread an impersonation token holding these privileges, as if it impersonated.
void SetThreadTokenPrivilegesForTesting(const std::vector<TokenPrivilegeSetting>& privileges);
// Ends the calling thread's impersonation.
void ClearThreadTokenForTesting();
// A normal user's process token again and no thread impersonating.
void ResetTokensForTesting();

}  // namespace kv::platform
