#pragma once
// String resources as the framework's CString::LoadString finds them: in the current resource
// module (a language library once one is chosen), then in this module's own table.
#include <string>

#include "platform/types.h"

namespace kv::config {

std::u16string LoadResourceText(UINT id);

}  // namespace kv::config
