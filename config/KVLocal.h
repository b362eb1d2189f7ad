#pragma once
// Language resources: a library next to this module that carries the user-interface texts and
// dialogs in another language, chosen by the registry value "Lang" and accepted only when its
// product version equals this module's, so texts and dialog layouts always match the code.
#include <cstdint>
#include <vector>

#include "platform/types.h"

class CKVLocal {
public:
    // Looks for "<folder>\<base><Lang>.dll", then "<folder>\<base>loc.dll", where folder and base
    // name come from module's file name (for "libkvclnt.so" the base name is "libkvclnt"). True
    // when a library of module's product version was loaded; *resources then holds it (it stays
    // loaded for the life of the process). False otherwise: *resources holds module itself (use
    // the built-in resources), or stays null when module or resources is null or module's name or
    // version cannot be had. subKey (may be null or empty: the base name) names the key
    // "SOFTWARE\Kelvane\<subKey>" searched for "Lang" before "SOFTWARE\Kelvane"; a "Lang" of more
    // than four characters or of a type other than REG_SZ is passed over.
    static bool SetLocalResources(HMODULE module, HMODULE* resources, const WCHAR* subKey);

    // Product version of a module: major in bits 32-47, minor in 16-31, build in 0-15 (the
    // revision is left out); 0 when the module has no name or no version information.
    static std::uint64_t GetModuleProductVersion(HMODULE module);

    // The module's full file name into buffer (grown in steps of 260 characters while the name
    // fills it, up to 32767); true when the name is not empty.
    static bool GetModuleFilePath(HMODULE module, std::vector<WCHAR>& buffer);
};
