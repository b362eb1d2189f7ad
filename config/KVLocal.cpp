/*
 * Chooses the module whose resources serve the user interface: a language library beside the given
 * module if one of the same product version loads, otherwise the module itself. SetLocalResources
 * first needs the module's path and version, then searches four registry keys for a language code,
 * then tries up to two file names. The module and the candidate libraries go through the same
 * version function, so the packed numbers can be compared directly.
 */
#include "config/KVLocal.h"

#include <algorithm>
#include <string>

#include "foundation/DebugLog.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/resourcelib.h"
#include "platform/version.h"

namespace {

constexpr DWORD kPathStepChars = 260;
constexpr DWORD kMaxPathChars = 32767;
// "Lang" is read into 10 bytes: at most four characters and the terminator.
constexpr DWORD kLangBytes = 10;

// Closes the keys opened for the search on every path out.
class KeySet {
public:
    ~KeySet() {
        for (HKEY key : keys) {
            if (key != nullptr) RegCloseKey(key);
        }
    }
    // A null entry stands for a key that could not be opened; the search and the destructor both
    // skip it.
    HKEY keys[4] = {};
};

bool ReadLang(HKEY key, std::u16string& lang) {
    WCHAR buffer[kLangBytes / sizeof(WCHAR) + 1] = {};
    DWORD type = 0;
    DWORD size = kLangBytes;
    // A text too long for the buffer makes the query fail instead of being cut: "deutsch" with its
    // terminator needs 16 bytes, more than the 10 offered.
    if (RegQueryValueExW(key, u"Lang", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    // The stored text may lack its terminator; take only the characters read.
    std::size_t length = std::min<std::size_t>(size / sizeof(WCHAR), kLangBytes / sizeof(WCHAR));
    // The size read normally counts the terminator: "de" arrives as 6 bytes, so length is 3, and
    // the scan stops at 2.
    std::size_t end = 0;
    while (end < length && buffer[end] != 0) ++end;
    lang.assign(buffer, end);
    return true;
}

}  // namespace

bool CKVLocal::GetModuleFilePath(HMODULE module, std::vector<WCHAR>& buffer) {
    buffer.assign(kPathStepChars, 0);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A result as long as the buffer means the name was cut, so the loop tries again with a
        // larger one. A shorter result is complete, and the extra element keeps its terminator so
        // that data() can be passed on as a text.
        if (length < buffer.size()) {
            buffer.resize(length + 1);
            return length > 0;
        }
        // The largest buffer tried is 126 steps, 32760 characters; one more step would pass the
        // limit.
        if (buffer.size() + kPathStepChars > kMaxPathChars) return false;
        buffer.assign(buffer.size() + kPathStepChars, 0);
    }
}

std::uint64_t CKVLocal::GetModuleProductVersion(HMODULE module) {
    std::vector<WCHAR> path;
    if (!GetModuleFilePath(module, path)) return 0;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &handle);
    if (size == 0) return 0;
    std::vector<BYTE> block(size, 0);
    if (!GetFileVersionInfoW(path.data(), handle, size, block.data())) return 0;
    LPVOID fixedPointer = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueW(block.data(), u"\\", &fixedPointer, &fixedLength) || fixedPointer == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedPointer);
    // Example: 5.2.1234.7 becomes 0x00000005000204D2. The revision 7 is dropped, so a library that
    // differs only there still matches.
    return (static_cast<std::uint64_t>(HIWORD(fixed->dwProductVersionMS)) << 32) |
           (static_cast<std::uint64_t>(LOWORD(fixed->dwProductVersionMS)) << 16) |
           static_cast<std::uint64_t>(HIWORD(fixed->dwProductVersionLS));
}

bool CKVLocal::SetLocalResources(HMODULE module, HMODULE* resources, const WCHAR* subKey) {
    if (module == nullptr || resources == nullptr) return false;
    *resources = nullptr;

    const std::uint64_t version = GetModuleProductVersion(module);
    std::vector<WCHAR> pathBuffer;
    // Version 0 means "unknown" and must stop here: a library without version information also
    // reports 0 and would otherwise pass the comparison below.
    if (!GetModuleFilePath(module, pathBuffer) || version == 0) return false;
    const std::u16string path(pathBuffer.data());

    // Paths here are POSIX paths, so a slash counts as a folder separator too.
    const auto dot = path.rfind(u'.');
    const auto separator = path.find_last_of(u"\\/");
    // The last dot must lie in the file name. In "C:\app.d\client" it belongs to the folder, so
    // there is no extension to cut off and the search is given up.
    if (dot == std::u16string::npos || separator == std::u16string::npos || dot < separator) return false;
    const std::u16string folder = path.substr(0, separator);
    const std::u16string baseName = path.substr(separator + 1, dot - separator - 1);

    KV_LOG(4, u"..\\KVLocal:96 [CKVLocal::SetLocalResources] ", u"Current module version is: 0x%08x, 0x%08x.",
           static_cast<DWORD>(version >> 32), static_cast<DWORD>(version));

    const std::u16string component = (subKey != nullptr && subKey[0] != 0) ? std::u16string(subKey) : baseName;
    const std::u16string componentKey = u"SOFTWARE\\Kelvane\\" + component;
    const std::u16string productKey = u"SOFTWARE\\Kelvane\\";
    // The user's two keys come before the machine's, so a "Lang" in the user's product key wins
    // even over one in the machine's component key. The index here is also the index in keys.
    const struct {
        HKEY root;
        const std::u16string* subKey;
    } places[4] = {{HKEY_CURRENT_USER, &componentKey},
                   {HKEY_CURRENT_USER, &productKey},
                   {HKEY_LOCAL_MACHINE, &componentKey},
                   {HKEY_LOCAL_MACHINE, &productKey}};

    KeySet keys;
    for (int i = 0; i < 4; ++i) {
        if (RegOpenKeyExW(places[i].root, places[i].subKey->c_str(), 0, KEY_QUERY_VALUE, &keys.keys[i]) !=
            ERROR_SUCCESS) {
            keys.keys[i] = nullptr;
        }
    }
    std::u16string lang;
    bool found = false;
    for (int i = 0; i < 4 && !found; ++i) {
        if (keys.keys[i] == nullptr) continue;
        KV_LOG(4, u"..\\KVLocal:121 [CKVLocal::SetLocalResources] ", u"H-Key %d opened", i);
        if (ReadLang(keys.keys[i], lang)) {
            found = true;
            KV_LOG(4, u"..\\KVLocal:124 [CKVLocal::SetLocalResources] ", u"Found lang: %s", lang);
        }
    }

    // With the folder "C:\app", the base name "client" and the language "de", the names are
    // "C:\app\clientde.dll" and "C:\app\clientloc.dll". Without a language the first entry stays
    // empty and is skipped in the loop.
    std::u16string candidates[2];
    if (found) candidates[0] = folder + u"\\" + baseName + lang + u".dll";
    candidates[1] = folder + u"\\" + baseName + u"loc.dll";

    for (const std::u16string& candidate : candidates) {
        KV_LOG(4, u"..\\KVLocal:133 [CKVLocal::SetLocalResources] ", u"Try loading resource module '%s'...", candidate);
        if (candidate.empty()) continue;
        const HMODULE library = LoadLibraryW(candidate.c_str());
        if (library == nullptr) {
            KV_LOG(1, u"..\\KVLocal:137 [CKVLocal::SetLocalResources] ", u"[LoadLibrary failed. (last error is 0x%08x).",
                   GetLastError());
            continue;
        }
        const std::uint64_t libraryVersion = GetModuleProductVersion(library);
        KV_LOG(4, u"..\\KVLocal:142 [CKVLocal::SetLocalResources] ", u"Module version of '%s' is: 0x%08x, 0x%08x.",
               candidate, static_cast<DWORD>(libraryVersion >> 32), static_cast<DWORD>(libraryVersion));
        if (libraryVersion == version) {
            // On Windows a loaded DLL's resources are found at once; the stand-in reads the
            // library's exported table when the library is taken into use.
            kv::platform::ImportModuleResources(library);
            *resources = library;
            return true;
        }
        // A library of another version is released before the next name is tried; the accepted one
        // stays loaded because the caller uses its resources.
        FreeLibrary(library);
    }
    KV_LOG(4, u"..\\KVLocal:152 [CKVLocal::SetLocalResources] ", u"Loading default resources.");
    *resources = module;
    return false;
}
