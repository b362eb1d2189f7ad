#pragma once
// Version information of module files (the Win32 version API). A module's version travels inside
// its own file: the build places one ModuleVersionRecord in the ELF section "kv_version" of the
// shared library or program (KV_MODULE_VERSION below), and these functions read it back from the
// file's section headers without loading or running the file.
#include <cstddef>

#include "platform/errors.h"
#include "platform/types.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;  // major << 16 | minor
    DWORD dwFileVersionLS;  // build << 16 | revision
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000u;

// Size of the version block of a module file, 0 when the file has none (ERROR_RESOURCE_TYPE_NOT_FOUND),
// cannot be read (ERROR_FILE_NOT_FOUND and the like) or is not an ELF file (ERROR_BAD_FORMAT).
// *handle, when given, is set to 0 as on Windows. Only the file's ELF header, its section headers
// and section names (each bounded by the file's size) and the version section are read.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
// Copies the version block into data (at most length bytes; ERROR_INSUFFICIENT_BUFFER when the block
// does not fit).
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\\" gives the block's VS_FIXEDFILEINFO; the block carries no string tables, so any other path
// fails with ERROR_RESOURCE_TYPE_NOT_FOUND. *buffer points into the caller's block.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

namespace kv::platform {

// The record the build places in a module file. Versions in the Windows form: MS = a << 16 | b,
// LS = c << 16 | d for a.b.c.d.
struct ModuleVersionRecord {
    char magic[8];  // "KVVERS1" and a terminator
    DWORD fileVersionMS;
    DWORD fileVersionLS;
    DWORD productVersionMS;
    DWORD productVersionLS;
};
inline constexpr char kModuleVersionMagic[8] = {'K', 'V', 'V', 'E', 'R', 'S', '1', 0};
inline constexpr const char* kModuleVersionSection = "kv_version";

}  // namespace kv::platform

#define KV_VERSION_HIGH(a, b) ((static_cast<DWORD>(a) << 16) | static_cast<DWORD>(b))
// Gives the module (shared library or program) being linked its file and product version. Use it
// once per module, in a source file of that module.
#define KV_MODULE_VERSION(fa, fb, fc, fd, pa, pb, pc, pd)                                                  \
    namespace {                                                                                           \
    [[gnu::section("kv_version"), gnu::used]] const ::kv::platform::ModuleVersionRecord kvModuleVersion = { \
        {'K', 'V', 'V', 'E', 'R', 'S', '1', 0}, KV_VERSION_HIGH(fa, fb), KV_VERSION_HIGH(fc, fd),             \
        KV_VERSION_HIGH(pa, pb), KV_VERSION_HIGH(pc, pd)};                                                \
    }
