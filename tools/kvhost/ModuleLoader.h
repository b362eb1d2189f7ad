#pragma once
// The module's exported functions as the host stand-in sees them: loaded from the shared library by
// name, as the real host loads the DLL.
#include <cstdint>
#include <string>

#include "kvclnt.h"

namespace kvhost {

using ConnectionId = KV_CONNECTION_ID;

// Pointers to the exports declared in include/kvclnt.h, resolved at run time.
struct ModuleApi {
    decltype(&::InitializeDLL) InitializeDLL = nullptr;
    decltype(&::FinalizeDLL) FinalizeDLL = nullptr;
    decltype(&::OpenDLLEx) OpenDLLEx = nullptr;
    decltype(&::CloseDLLEx) CloseDLLEx = nullptr;
    decltype(&::SendDLLEx) SendDLLEx = nullptr;
    decltype(&::ReceiveDLLEx) ReceiveDLLEx = nullptr;
    decltype(&::GetLastError) GetLastError = nullptr;  // the module's per-thread last error; may be missing
    decltype(&::KVCSetupW) KVCSetupW = nullptr;        // the configuration entry; may be missing

    std::uint32_t LastError() const { return GetLastError ? GetLastError() : 0; }
};

// Loads the library and resolves every export. False with a reason (dlerror text, the missing name).
bool LoadModule(const std::string& path, ModuleApi& api, std::string& error);

}  // namespace kvhost
