#pragma once
// The module's exported functions as the host stand-in sees them: loaded from the shared library by
// name, as the real host loads the DLL.
#include <cstdint>
#include <string>

namespace kvhost {

// Connection IDs are pointer-sized; counts and results are 32-bit.
using ConnectionId = std::uintptr_t;

struct ModuleApi {
    std::uint32_t (*InitializeDLL)(std::uint32_t mode) = nullptr;
    std::uint32_t (*FinalizeDLL)() = nullptr;
    std::uint32_t (*OpenDLLEx)(ConnectionId* id) = nullptr;
    std::uint32_t (*CloseDLLEx)(ConnectionId id) = nullptr;
    std::uint32_t (*SendDLLEx)(ConnectionId id, const std::uint8_t* data, std::uint32_t length) = nullptr;
    std::uint32_t (*ReceiveDLLEx)(ConnectionId id, std::uint8_t* buffer, std::uint32_t size,
                                  std::uint32_t* received) = nullptr;
    std::uint32_t (*GetLastError)() = nullptr;  // the module's per-thread last error; may be missing

    std::uint32_t LastError() const { return GetLastError ? GetLastError() : 0; }
};

// Loads the library and resolves every export. False with a reason (dlerror text, the missing name).
bool LoadModule(const std::string& path, ModuleApi& api, std::string& error);

}  // namespace kvhost
