#pragma once
// The table of loaded modules, shared by the module calls and the tests' controls of them.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/modules.h"

namespace kv::platform::detail {

struct LoadedModule {
    bool builtIn = false;
    std::u16string fileName;  // the name it is found by: the Windows name, or the file's own name
    std::string path;         // native path of a shared object; a display path for a built-in one
    void* library = nullptr;  // dlopen handle of a shared object
    long references = 0;      // LoadLibrary calls not yet matched by FreeLibrary
    std::map<std::string, FARPROC> exports;  // entry points of a built-in module
};

struct ModuleTable {
    std::mutex lock;  // guards everything below; dlopen/dlclose are called under it
    std::map<HMODULE, std::unique_ptr<LoadedModule>> modules;
    UINT_PTR nextHandle = 0x10000;  // handles are never reused, so a stale one cannot name a new module
    std::set<std::u16string> hiddenModules;                         // lower-case file names
    std::set<std::pair<std::u16string, std::string>> hiddenProcs;  // lower-case file name, export
    std::vector<std::u16string> loadCalls;  // every name given to LoadLibraryW / LoadLibraryExW, oldest first
    std::map<std::u16string, std::pair<DWORD, unsigned>> freeFailures;  // lower-case file name -> error, times
    std::string dllDirectory;       // SetDllDirectoryW's folder, native; empty for none
    bool currentDirectory = true;   // SetDllDirectoryW (any text, also empty) takes the current folder out
};
ModuleTable& Modules();

}  // namespace kv::platform::detail
