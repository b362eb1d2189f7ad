// Modules of the running process through the dynamic loader's list (dl_iterate_phdr); the main
// program of another process through /proc.
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/psapi.h"
#include "platform/text.h"

namespace {

struct ProcessObject : kv::platform::KernelObject {
    explicit ProcessObject(DWORD id) : pid(id) {}
    DWORD pid;
};

struct LoadedObject {
    HMODULE handle;    // the object's program headers: unique per loaded object
    std::string path;  // as the loader knows it
};

std::string ProgramPath() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::vector<LoadedObject> LoadedObjects() {
    std::vector<LoadedObject> objects;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* list = static_cast<std::vector<LoadedObject>*>(data);
            std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (path.empty()) {
                if (!list->empty()) return 0;  // the vDSO and the like have no file
                path = ProgramPath();
            }
            list->push_back({reinterpret_cast<HMODULE>(const_cast<ElfW(Phdr)*>(info->dlpi_phdr)), std::move(path)});
            return 0;
        },
        &objects);
    return objects;
}

bool IsThisProcess(HANDLE process) {
    if (process == GetCurrentProcess()) return true;
    const auto object = kv::platform::LookupHandleAs<ProcessObject>(process);
    return object != nullptr && object->pid == GetCurrentProcessId();
}

// The process ID behind a handle of another process; 0 for none.
DWORD OtherProcess(HANDLE process) {
    if (process == GetCurrentProcess()) return 0;
    const auto object = kv::platform::LookupHandleAs<ProcessObject>(process);
    return object != nullptr && object->pid != GetCurrentProcessId() ? object->pid : 0;
}

// What the system shows of another process: only its main program.
bool MainProgramOf(DWORD pid, std::u16string& path) {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return false;
    }
    path = kv::text::FromUtf8(std::string_view(buffer, static_cast<std::size_t>(length)));
    return true;
}

// The full path of a module handle, from the loader's list or the LoadLibraryW table.
bool PathOf(HMODULE module, std::u16string& path) {
    const auto objects = LoadedObjects();
    // No module names the process's program, as on Windows (the first object listed).
    if (module == nullptr && !objects.empty()) {
        path = kv::text::FromUtf8(objects.front().path);
        return true;
    }
    for (const auto& object : objects) {
        if (object.handle == module) {
            path = kv::text::FromUtf8(object.path);
            return true;
        }
    }
    WCHAR buffer[4096];
    const DWORD length = GetModuleFileNameW(module, buffer, 4096);
    if (length == 0 || length >= 4096) return false;
    path.assign(buffer, length);
    return true;
}

DWORD CopyOut(const std::u16string& text, LPWSTR out, DWORD size) {
    if (out == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), out);
    out[count] = 0;
    if (count < text.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(count);
}

DWORD NameOf(HANDLE process, HMODULE module, LPWSTR out, DWORD size, bool baseOnly) {
    std::u16string path;
    if (const DWORD other = OtherProcess(process); other != 0) {
        if (module != nullptr) {  // the modules of another process are not known here
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (!MainProgramOf(other, path)) return 0;
    } else if (!IsThisProcess(process)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    } else if (!PathOf(module, path)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (baseOnly) {
        const auto cut = path.find_last_of(u"/\\");
        if (cut != std::u16string::npos) path.erase(0, cut + 1);
    }
    return CopyOut(path, out, size);
}

}  // namespace

HANDLE OpenProcess(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD processId) {
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (processId != GetCurrentProcessId() && ::kill(static_cast<pid_t>(processId), 0) != 0) {
        // A process of another user is refused; one that does not exist is no valid argument.
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = kv::platform::RegisterHandle(std::make_shared<ProcessObject>(processId));
    if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* needed) {
    if (OtherProcess(process) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!IsThisProcess(process) || needed == nullptr) {
        SetLastError(!IsThisProcess(process) ? ERROR_INVALID_HANDLE : ERROR_NOACCESS);
        return FALSE;
    }
    const auto objects = LoadedObjects();
    *needed = static_cast<DWORD>(objects.size() * sizeof(HMODULE));
    const std::size_t room = modules != nullptr ? size / sizeof(HMODULE) : 0;
    for (std::size_t i = 0; i < objects.size() && i < room; ++i) modules[i] = objects[i].handle;
    return TRUE;
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size) {
    return NameOf(process, module, fileName, size, false);
}

DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR baseName, DWORD size) {
    return NameOf(process, module, baseName, size, true);
}

namespace {
// The configuration dialogs look these up at run time in "Psapi.dll".
const kv::platform::SystemModuleRegistrar g_psapi(u"Psapi.dll",
                                                  {{"GetModuleBaseNameW", kv::platform::ToFarProc(&GetModuleBaseNameW)},
                                                   {"GetModuleFileNameExW", kv::platform::ToFarProc(&GetModuleFileNameExW)},
                                                   {"EnumProcessModules", kv::platform::ToFarProc(&EnumProcessModules)}});
}  // namespace
