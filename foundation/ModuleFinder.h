#pragma once
// Finds and loads a companion library that may be installed in another folder than this module:
// the shared-DLL list and the application paths of the machine registry first, then the folder of
// this module, then the system's default search. Keeps no state between calls; lock-free (objects
// are local to one call).
#include <string>

#include "platform/types.h"

class CModuleFinder {
public:
    explicit CModuleFinder(std::u16string moduleName) : m_moduleName(std::move(moduleName)) {}
    explicit CModuleFinder(LPCWSTR moduleName) : m_moduleName(moduleName != nullptr ? moduleName : u"") {}

    // The order in which FindModule asks the three registered places before the default search.
    enum class SearchOrder {
        SharedDllsFirst,  // SharedDlls, App Paths, the folder of this module
        AppPathFirst,     // App Paths, the folder of this module, SharedDlls
    };

    // module: the loaded library (the caller's to free) or null; path: the full path of the copy
    // loaded, or the bare name when the default search loaded it. An empty name touches neither.
    void FindModule(HMODULE& module, std::u16string& path, HMODULE ownModule,
                    SearchOrder order = SearchOrder::SharedDllsFirst) const;

    // The three places. Each sets module to null first and, on
    // success, to the loaded module and path to its full path.
    BOOL FindInSharedDlls(HMODULE& module, std::u16string& path) const;
    BOOL FindInAppPath(HMODULE& module, std::u16string& path) const;
    // The folder of ownModule; ERROR_INVALID_PARAMETER as last error when ownModule is null.
    BOOL FindInLocalPath(HMODULE& module, std::u16string& path, HMODULE ownModule) const;

    const std::u16string& GetModuleName() const { return m_moduleName; }

private:
    std::u16string m_moduleName;
};
