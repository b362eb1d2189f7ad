#include "tools/kvhost/ModuleLoader.h"

#include <dlfcn.h>

namespace kvhost {

namespace {

template <class Fn>
bool Resolve(void* library, const char* name, Fn& out, std::string& error) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string("the module does not export ") + name;
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

bool LoadModule(const std::string& path, ModuleApi& api, std::string& error) {
    // The library stays loaded until the process ends: its static objects outlive FinalizeDLL, as
    // in the real host, which never unloads the DLL while its threads may still be winding down.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    if (!Resolve(library, "InitializeDLL", api.InitializeDLL, error) ||
        !Resolve(library, "FinalizeDLL", api.FinalizeDLL, error) ||
        !Resolve(library, "OpenDLLEx", api.OpenDLLEx, error) ||
        !Resolve(library, "CloseDLLEx", api.CloseDLLEx, error) ||
        !Resolve(library, "SendDLLEx", api.SendDLLEx, error) ||
        !Resolve(library, "ReceiveDLLEx", api.ReceiveDLLEx, error))
        return false;
    std::string ignored;
    Resolve(library, "GetLastError", api.GetLastError, ignored);
    Resolve(library, "KVCSetupW", api.KVCSetupW, ignored);
    return true;
}

}  // namespace kvhost
