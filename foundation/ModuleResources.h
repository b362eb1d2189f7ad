#pragma once
// The module's own string table (resource ID -> text), as LoadStringW(ThisModuleHandle(), ...) reads it.
// The table is registered while the module is loaded; code that may run earlier (another object's
// start-up) calls RegisterModuleStrings() or LoadModuleString(), which register it first.
#include <string>

#include "platform/types.h"

namespace kv::foundation {

// Registers the module's table once; later calls do nothing.
void RegisterModuleStrings();

// The text of string resource `id` of this module (empty when there is none). Texts of up to 4095
// characters are returned whole.
std::u16string LoadModuleString(UINT id);

}  // namespace kv::foundation
