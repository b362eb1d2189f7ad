#pragma once
// Resources of resource-only companion libraries (the language libraries, the PrintTicket database
// library) and dialog-template lookup. Such a library is a shared object that exports its tables as
// C symbols:
//  - "KvResources" (a KvResourceTable): strings and dialog IDs. Once imported, its strings are found
//    by LoadStringW and its dialog templates by FindResourceW under the library's module handle;
//  - "KvNamedResources" (a KvNamedResourceTable): blocks of bytes under a type name and a resource
//    name ("XML" / "XML_DATA"), found by FindResourceW with those names and read with LoadResource,
//    LockResource and SizeofResource while the library stays loaded, as Windows reads the resources
//    of a loaded DLL in place.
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
extern "C" {
struct KvNamedResource {
    const char16_t* type;  // NUL-terminated; compared without regard to case
    const char16_t* name;  // NUL-terminated; compared without regard to case
    const void* data;
    DWORD size;
};
struct KvNamedResourceTable {
    DWORD version;  // kKvNamedResourceTableVersion
    DWORD count;
    const KvNamedResource* entries;
};
}
inline constexpr DWORD kKvResourceTableVersion = 1;
inline constexpr const char* kKvResourceTableSymbol = "KvResources";
inline constexpr DWORD kKvNamedResourceTableVersion = 1;
inline constexpr const char* kKvNamedResourceTableSymbol = "KvNamedResources";

KV_DECLARE_HANDLE(HRSRC);
// Integer resource names and the one resource type the module looks up.
inline LPCWSTR MAKEINTRESOURCEW(UINT_PTR id) { return reinterpret_cast<LPCWSTR>(id & 0xFFFF); }
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);

// With RT_DIALOG: finds a dialog template by integer ID: non-null when the module (null: this module)
// carries it, else null with ERROR_RESOURCE_NAME_NOT_FOUND. With a type name (a text, not an integer
// resource): finds the named block of the module's "KvNamedResources" table: null with
// ERROR_RESOURCE_DATA_NOT_FOUND when the module has no such table, ERROR_RESOURCE_TYPE_NOT_FOUND
// when no block has the type, ERROR_RESOURCE_NAME_NOT_FOUND when none of the type has the name,
// ERROR_MOD_NOT_FOUND for a module that is not loaded. Other integer types give
// ERROR_RESOURCE_TYPE_NOT_FOUND. Tables and names are read only within their stated counts.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// The block of a named resource found by FindResourceW (not of a dialog template): null with
// ERROR_INVALID_HANDLE for anything else, or for a module freed since.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The block's bytes, valid while the module stays loaded; null for a null or unknown block.
LPVOID LockResource(HGLOBAL block);
// The block's size in bytes; 0 with ERROR_INVALID_HANDLE for anything else.
DWORD SizeofResource(HMODULE module, HRSRC resource);

namespace kv::platform {

// Reads the exported table of a loaded library and registers its strings and dialog IDs under its
// handle. False when the library exports no table or one of another version. At most 65536
// strings and dialogs are taken; texts are copied. Importing the same library twice is harmless.
bool ImportModuleResources(HMODULE module);

// Dialog templates of a module (this module's own are registered by the code that owns them).
void RegisterDialogTemplates(HMODULE module, const UINT* ids, std::size_t count);

// The steps of reading a named resource (FindResourceW with a type name, LoadResource, LockResource,
// SizeofResource), which tests can make fail (tests/interface/resourcelib.h).
enum class ResourceStep { Find, Load, Lock, Sizeof, Count_ };

}  // namespace kv::platform
