/*
 * Finds and loads a library by file name, trying three explicit places before the system's default
 * search. FindModule runs the steps in the order the caller chose and stops at the first one that
 * loads the library. Each step builds a full candidate path, checks that it exists and loads it; a
 * candidate that fails to load is logged and the search goes on. A step that returns FALSE leaves
 * the module null and the path unchanged, so the next one starts clean. Nothing here frees a
 * loaded library, so its reference passes to the caller.
 */
#include "foundation/ModuleFinder.h"

#include <memory>
#include <new>

#include "foundation/DebugLog.h"
#include "foundation/RegKey.h"
#include "foundation/RegValue.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace {

constexpr const WCHAR* kSharedDllsPath = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
// Ends in a backslash because the module name is appended directly to form the subkey.
constexpr const WCHAR* kAppPathsPath = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr DWORD kModulePathChars = 32767;  // the longest path the system can name

// A directory is not a library; an empty path names nothing.
bool FileExists(const std::u16string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && attributes != FILE_ATTRIBUTE_DIRECTORY;
}

// Paths are cut at their last separator, a backslash or (as paths are here) a slash.
std::size_t LastSeparator(const std::u16string& path) { return path.find_last_of(u"\\/"); }

}  // namespace

// Reports its result only through the two references. A null module afterwards means that every
// step failed, and path then still holds what the caller passed in.
void CModuleFinder::FindModule(HMODULE& module, std::u16string& path, HMODULE ownModule, SearchOrder order) const {
    // With an empty name neither output is touched, not even to null the module, so callers should
    // initialise both.
    if (m_moduleName.empty()) return;
    KV_LOG(4, u"..\\ModuleFinder:34 [CModuleFinder::FindModule] ", u"Searching for module %s", m_moduleName);
    module = nullptr;
    // The || chain stops at the first step that returns TRUE, so later places are not searched and
    // the library is loaded only once. Any order other than AppPathFirst starts with SharedDlls.
    const bool found = order == SearchOrder::AppPathFirst
                           ? FindInAppPath(module, path) || FindInLocalPath(module, path, ownModule) ||
                                 FindInSharedDlls(module, path)
                           : FindInSharedDlls(module, path) || FindInAppPath(module, path) ||
                                 FindInLocalPath(module, path, ownModule);
    if (found) return;

    KV_LOG(4, u"..\\ModuleFinder:39 [CModuleFinder::FindModule] ", u"Fallback to default module search path");
    // The bare name leaves the choice of directory to the system's own search rules.
    module = LoadLibraryW(m_moduleName.c_str());
    if (module == nullptr) {
        const DWORD error = GetLastError();
        KV_LOG(2, u"..\\ModuleFinder:43 [CModuleFinder::FindModule] ", u"Failed to load '%s' with error 0x%08X",
               m_moduleName, error);
        return;
    }
    // After the fallback the caller gets the bare name, not a full path, unlike after the three
    // steps above. The returns below therefore still count as success: module and path are already
    // set, and only the log line is lost.
    path = m_moduleName;
    // Where the default search found it is only logged.
    std::unique_ptr<WCHAR[]> fullPath(new (std::nothrow) WCHAR[kModulePathChars]);
    if (!fullPath) {
        KV_LOG(1, u"..\\ModuleFinder:51 [CModuleFinder::FindModule] ", u"Allocating %u characters failed (1)",
               kModulePathChars);
        return;
    }
    if (GetModuleFileNameW(module, fullPath.get(), kModulePathChars) == 0) {
        const DWORD error = GetLastError();
        KV_LOG(1, u"..\\ModuleFinder:57 [CModuleFinder::FindModule] ", u"GetModuleFileName failed with error %u", error);
        return;
    }
    KV_LOG(4, u"..\\ModuleFinder:60 [CModuleFinder::FindModule] ", u"Successfully loaded: %s",
           static_cast<const WCHAR*>(fullPath.get()));
}

// Walks all values under the key until one loads. Several entries may carry the same file name in
// different directories, so a missing or unloadable candidate only moves the loop to the next
// index.
BOOL CModuleFinder::FindInSharedDlls(HMODULE& module, std::u16string& path) const {
    module = nullptr;
    CKvRegKey key(HKEY_LOCAL_MACHINE, kSharedDllsPath);
    if (!key.Open(FALSE, KEY_READ)) return FALSE;

    // Each value name is the full path of a library that an installer shares.
    CKvRegValue value(key.GetHandle(), nullptr);
    for (DWORD index = 0; value.EnumValue(index); ++index) {
        const std::u16string candidate = value.GetName();
        const std::size_t cut = LastSeparator(candidate);
        // A value name without a separator has no directory, and loading it would fall into the
        // default search instead of naming one file.
        if (cut == std::u16string::npos) continue;
        // For "C:\Common\foo.dll" the cut is 9, so "foo.dll" from position 10 is compared with the
        // module name, ignoring case.
        if (!kv::text::EqualsNoCase(std::u16string_view(candidate).substr(cut + 1), m_moduleName)) continue;
        if (!FileExists(candidate)) continue;
        KV_LOG(4, u"..\\ModuleFinder:77 [CModuleFinder::FindInSharedDlls] ", u"Found '%s' in SharedDlls", candidate);
        module = LoadLibraryW(candidate.c_str());
        if (module != nullptr) {
            path = candidate;
            return TRUE;
        }
        // The error code is taken right after the failed load, before another call can replace it.
        const DWORD error = GetLastError();
        KV_LOG(2, u"..\\ModuleFinder:84 [CModuleFinder::FindInSharedDlls] ",
               u"Failed to load '%s' with error 0x%08X (keeping searching)", candidate, error);
        module = nullptr;
    }
    KV_LOG(4, u"..\\ModuleFinder:88 [CModuleFinder::FindInSharedDlls] ", u"Didn't find '%s' in SharedDlls",
           m_moduleName);
    return FALSE;
}

// Looks for a subkey named after the module, such as "...\App Paths\foo.dll", and takes the full
// library path from its unnamed default value. A missing key, an unsuitable value type, a missing
// file and a failed load all end in the same "Didn't find" line and FALSE.
BOOL CModuleFinder::FindInAppPath(HMODULE& module, std::u16string& path) const {
    module = nullptr;
    CKvRegKey key(HKEY_LOCAL_MACHINE, (kAppPathsPath + m_moduleName).c_str());
    if (key.Open(FALSE, KEY_READ)) {
        CKvRegValue value(key.GetHandle(), nullptr);
        // REG_EXPAND_SZ does not count: its text would need expanding first.
        if (value.Load() && (value.GetType() == REG_SZ || value.GetType() == REG_MULTI_SZ) &&
            value.GetString() != nullptr) {
            const std::u16string candidate = value.GetString();
            if (FileExists(candidate)) {
                KV_LOG(4, u"..\\ModuleFinder:103 [CModuleFinder::FindInAppPath] ", u"Found '%s' in AppPath", candidate);
                module = LoadLibraryW(candidate.c_str());
                if (module != nullptr) {
                    path = candidate;
                    return TRUE;
                }
                const DWORD error = GetLastError();
                KV_LOG(2, u"..\\ModuleFinder:110 [CModuleFinder::FindInAppPath] ", u"Failed to load '%s' with error 0x%08X",
                       candidate, error);
                module = nullptr;
            }
        }
    }
    KV_LOG(4, u"..\\ModuleFinder:116 [CModuleFinder::FindInAppPath] ", u"Didn't find '%s' in AppPath", m_moduleName);
    return FALSE;
}

// Looks in the directory of ownModule, the module whose handle the caller passes, rather than in
// the current directory.
BOOL CModuleFinder::FindInLocalPath(HMODULE& module, std::u16string& path, HMODULE ownModule) const {
    module = nullptr;
    // GetModuleFileNameW would take a null handle as the process's executable and so search the
    // wrong directory. The step is refused instead, and FindModule simply goes on to the next one.
    if (ownModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The buffer takes about 64 KB, so it comes from the heap and not the stack; a failed
    // allocation only skips this step.
    std::unique_ptr<WCHAR[]> ownPath(new (std::nothrow) WCHAR[kModulePathChars]);
    if (!ownPath) {
        KV_LOG(1, u"..\\ModuleFinder:128 [CModuleFinder::FindInLocalPath] ", u"Allocating %u characters failed",
               kModulePathChars);
        return FALSE;
    }
    const DWORD length = GetModuleFileNameW(ownModule, ownPath.get(), kModulePathChars);
    if (length == 0) {
        const DWORD error = GetLastError();
        KV_LOG(1, u"..\\ModuleFinder:135 [CModuleFinder::FindInLocalPath] ", u"GetModuleFileName failed with error %u",
               error);
        return FALSE;
    }
    // A result equal to the buffer size means the path was cut, so at most 32766 characters are
    // used, leaving out the terminator's place.
    const std::u16string own(ownPath.get(), length < kModulePathChars ? length : kModulePathChars - 1);
    const std::size_t cut = LastSeparator(own);
    if (cut != std::u16string::npos) {
        // The separator is kept: "C:\App\client.dll" has its cut at 6, the first 7 characters give
        // "C:\App\", and the candidate becomes "C:\App\foo.dll".
        const std::u16string candidate = own.substr(0, cut + 1) + m_moduleName;
        if (FileExists(candidate)) {
            KV_LOG(4, u"..\\ModuleFinder:144 [CModuleFinder::FindInLocalPath] ", u"Found %s", candidate);
            module = LoadLibraryW(candidate.c_str());
            if (module != nullptr) {
                path = candidate;
                return TRUE;
            }
            const DWORD error = GetLastError();
            KV_LOG(2, u"..\\ModuleFinder:151 [CModuleFinder::FindInLocalPath] ", u"Failed to load '%s' with error 0x%08X",
                   candidate, error);
            module = nullptr;
        }
    }
    KV_LOG(4, u"..\\ModuleFinder:156 [CModuleFinder::FindInLocalPath] ", u"Didn't find '%s' in local path",
           m_moduleName);
    return FALSE;
}
