#pragma once
// What tests set of the account names platform/sidstrings.h looks up.
#include <string>

#include "platform/sidstrings.h"

namespace kv::platform {
// An account the name lookup finds (sidText as ConvertStringSidToSidW reads it).
void DefineAccountForTesting(const std::u16string& domain, const std::u16string& name, const std::u16string& sidText,
                             SID_NAME_USE use);
void ResetAccountsForTesting();
}  // namespace kv::platform
