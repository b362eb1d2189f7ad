#pragma once
// Resources of resource-only companion libraries (the language libraries) and dialog-template
// lookup. Such a library is a shared object that exports its resource table as the C symbol
// "KvResources" (a KvResourceTable below). Once imported, its strings are found by
// LoadStringW and its dialog templates by FindResourceW under the library's module handle, as
// Windows finds the resources of a loaded DLL.
#include <cstddef>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/types.h"

extern "C" {
struct KvResourceString {
    UINT id;
    const char16_t* text;  // NUL-terminated
};
struct KvResourceTable {
    DWORD version;  // kKvResourceTableVersion
    DWORD stringCount;
    const KvResourceString* strings;
    DWORD dialogCount;
    const UINT* dialogs;  // IDs of the dialog templates the library carries
};
}
inline constexpr DWORD kKvResourceTableVersion = 1;
inline constexpr const char* kKvResourceTableSymbol = "KvResources";

KV_DECLARE_HANDLE(HRSRC);
// Integer resource names and the one resource type the module looks up.
inline LPCWSTR MAKEINTRESOURCEW(UINT_PTR id) { return reinterpret_cast<LPCWSTR>(id & 0xFFFF); }
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);

// Finds a dialog template by integer ID: non-null when the module (null: this module) carries it;
// null with ERROR_RESOURCE_TYPE_NOT_FOUND for other types, ERROR_RESOURCE_NAME_NOT_FOUND otherwise.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);

namespace kv::platform {

// Reads the exported table of a loaded library and registers its strings and dialog IDs under its
// handle. False when the library exports no table or one of another version. At most 65536
// strings and dialogs are taken; texts are copied. Importing the same library twice is harmless.
bool ImportModuleResources(HMODULE module);

// Dialog templates of a module (this module's own are registered by the code that owns them).
void RegisterDialogTemplates(HMODULE module, const UINT* ids, std::size_t count);

}  // namespace kv::platform
