#pragma once
// String resources: per-module tables of resource ID -> text, read with LoadStringW as on Windows.
// The module's own table is registered at start-up by the code that owns its texts.
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

// Copies the string `id` of `module` (null: this module) into `buffer`, at most bufferChars - 1
// characters plus a terminator; a longer text is cut. Returns the number of characters copied.
// With bufferChars 0, `buffer` receives a read-only pointer to the text itself (not terminated) and the
// result is its full length. A missing ID (or an empty text, as Windows treats it) returns 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND; a module without a table, 0 with ERROR_RESOURCE_DATA_NOT_FOUND.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferChars);

// The framework's current resource module (AfxGetResourceHandle / AfxSetResourceHandle): where texts are
// looked up by the framework's helpers; this module unless a language module was set.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);

namespace kv::platform {

// The fixed pseudo handle of this module, also what GetModuleHandleW(nullptr) returns.
HINSTANCE ThisModuleHandle();

// Adds or replaces texts of `module`'s table (IDs 0..65535; a later registration of an ID wins).
// Pointers handed out by LoadStringW with bufferChars 0 stay valid for the life of the process.
void RegisterStringTable(HINSTANCE module, std::vector<std::pair<UINT, std::u16string>> strings);

HINSTANCE ResourceHandle();
void SetResourceHandle(HINSTANCE module);  // null restores ThisModuleHandle()

}  // namespace kv::platform
