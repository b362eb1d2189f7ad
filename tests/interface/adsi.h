#pragma once
// What tests put into the directory platform/adsi.h serves.
#include <string>
#include <vector>

#include "platform/adsi.h"

namespace kv::platform {
// A directory object; a non-empty member list (paths of other objects) makes it a group. Members
// whose path the directory does not hold are left out of the enumeration.
void DefineDirectoryObjectForTesting(const std::u16string& path, const std::u16string& sidText,
                                     const std::vector<std::u16string>& members = {});
void ResetDirectoryForTesting();
}  // namespace kv::platform
