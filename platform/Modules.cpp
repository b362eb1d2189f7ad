// Module loading of the stand-in: built-in system modules and ELF shared objects, one table of loaded
// modules with reference counts.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/BoundedRecord.h"
#include "platform/ModulesInternal.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace kv::platform {

namespace detail {
// Keeps one process-wide table of modules, in which built-in ones with registered entry points and
// shared objects opened with dlopen are both named by handles. Loading goes from LoadLibraryW
// through LoadLibraryExW to Load, which finds or creates a record and counts a reference;
// FreeLibrary gives references back and closes a shared object at the last one. Lookups, hidden
// names and planned failures read the same table under its lock. That lock is not recursive, so
// the helpers taking a ModuleTable expect it to be held already and must not call the public
// functions that lock it.
ModuleTable& Modules() {
    static ModuleTable* table = new ModuleTable;  // used by static registrars and at exit
    return *table;
}
}  // namespace detail

namespace {

using Module = detail::LoadedModule;
using detail::ModuleTable;
ModuleTable& Table() { return detail::Modules(); }

std::u16string Lower(std::u16string_view s) { return kv::text::ToLower(s); }

bool HasSeparator(std::u16string_view name) {
    return name.find(u'/') != std::u16string_view::npos || name.find(u'\\') != std::u16string_view::npos;
}

// Cuts at the last separator of either kind, so "C:\a/b.dll" gives "b.dll"; a name ending in a
// separator gives an empty text.
std::u16string BaseName(std::u16string_view name) {
    const auto cut = name.find_last_of(u"/\\");
    return std::u16string(cut == std::u16string_view::npos ? name : name.substr(cut + 1));
}

// Windows adds ".dll" to a bare name without an extension; a trailing dot means "no extension".
std::u16string WithDefaultExtension(std::u16string name) {
    // "foo." becomes "foo", while "foo" becomes "foo.dll" and "foo.bar" stays as it is, since any
    // dot counts as an extension.
    if (!name.empty() && name.back() == u'.') {
        name.pop_back();
        return name;
    }
    if (name.find(u'.') == std::u16string::npos) name += u".dll";
    return name;
}

// stat follows symbolic links, so a link to a regular file passes, while a folder or a missing
// path does not.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Falls back to the path as given when it cannot be resolved, for example because the file is
// missing. realpath allocates the result here, so it has to be freed after copying.
std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string ProgramDirectory() {
    const std::string exe = RealPath("/proc/self/exe");
    const auto cut = exe.rfind('/');
    return cut == std::string::npos ? std::string() : exe.substr(0, cut);
}

// Empty when the folder cannot be read or does not fit the buffer; Load skips empty folders.
std::string CurrentDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

// Hands out 0x10000, then 0x20000 and so on, from a counter that is not wound back when a module
// is unloaded. The caller must hold the table's lock.
HMODULE NewHandle(ModuleTable& table) {
    const HMODULE handle = reinterpret_cast<HMODULE>(table.nextHandle);
    table.nextHandle += 0x10000;
    return handle;
}

// The pointer belongs to the table and is valid only until the entry is erased, so use it while
// the lock is held.
Module* Find(ModuleTable& table, HMODULE handle) {
    const auto it = table.modules.find(handle);
    return it == table.modules.end() ? nullptr : it->second.get();
}

// Considers both kinds of module. The map is ordered by handle and handles grow, so among equal
// names the one registered or loaded first wins.
HMODULE FindByFileName(ModuleTable& table, std::u16string_view fileName) {
    for (auto& [handle, module] : table.modules)
        if (kv::text::EqualsNoCase(module->fileName, fileName)) return handle;
    return nullptr;
}

HMODULE FindLoadedFile(ModuleTable& table, std::u16string_view fileName) {
    for (auto& [handle, module] : table.modules)
        if (!module->builtIn && kv::text::EqualsNoCase(module->fileName, fileName)) return handle;
    return nullptr;
}

// Compares exactly, case included, so the caller must pass a path already resolved by RealPath,
// the form LoadFile stores. Built-in modules are skipped because their path is only for display.
HMODULE FindByPath(ModuleTable& table, const std::string& realPath) {
    for (auto& [handle, module] : table.modules)
        if (!module->builtIn && module->path == realPath) return handle;
    return nullptr;
}

HMODULE FindBuiltIn(ModuleTable& table, std::u16string_view fileName) {
    for (auto& [handle, module] : table.modules)
        if (module->builtIn && kv::text::EqualsNoCase(module->fileName, fileName)) return handle;
    return nullptr;
}

// Dereferences the lookup unchecked: the handle must have been found in this table under the same
// hold of the lock.
HMODULE AddReference(ModuleTable& table, HMODULE handle) {
    ++Find(table, handle)->references;
    return handle;
}

// Loads the shared object at `path` (which exists), or takes another reference to it when it is loaded.
HMODULE LoadFile(ModuleTable& table, const std::string& path) {
    // Resolving links first makes two links to one file share a single record and count instead of
    // getting a handle each.
    const std::string real = RealPath(path);
    if (HMODULE loaded = FindByPath(table, real)) return AddReference(table, loaded);
    // RTLD_NOW makes unresolved functions fail the load here rather than at a later call;
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    void* library = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto module = std::make_unique<Module>();
    module->fileName = kv::text::FromUtf8(real.substr(real.rfind('/') + 1));
    module->path = real;
    module->library = library;
    module->references = 1;
    const HMODULE handle = NewHandle(table);
    table.modules.emplace(handle, std::move(module));
    return handle;
}

// A file name in the folders of a bare-name search, in order.
std::vector<std::string> SearchFolders(const ModuleTable& table, DWORD flags) {
    std::vector<std::string> folders;
    constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                   LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                   LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    // Any search flag replaces the default order altogether: the SetDllDirectoryW folder, the
    // current folder and PATH are then left out.
    if (flags & kSearchFlags) {
        if (flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            folders.push_back(ProgramDirectory());
        return folders;  // SYSTEM32 is the built-in table, searched before any folder
    }
    folders.push_back(ProgramDirectory());
    if (!table.dllDirectory.empty()) folders.push_back(table.dllDirectory);
    if (table.currentDirectory) folders.push_back(CurrentDirectory());
    if (const char* path = std::getenv("PATH")) {
        std::string list(path);
        std::size_t start = 0;
        // Splits PATH at colons and drops empty parts: "/a::/b" gives "/a" and "/b". A missing
        // last colon makes find return npos, which min turns into the list's size; start then
        // passes the size and the loop ends.
        while (start <= list.size()) {
            const auto end = std::min(list.find(':', start), list.size());
            if (end > start) folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return folders;
}

// Without these flags built-in modules are searched. With them, only SYSTEM32 or DEFAULT_DIRS
// brings them in, so APPLICATION_DIR alone leaves them out.
bool SearchesBuiltIns(DWORD flags) {
    constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                   LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (!(flags & kSearchFlags)) return true;
    return (flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0;
}

HMODULE Load(LPCWSTR fileName, DWORD flags) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (fileName == nullptr || fileName[0] == u'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name(fileName);
    // Recorded before any lookup, so names that then fail to load are in the record too; null and
    // empty names are not.
    kv::platform::AppendToRecord(table.loadCalls, std::u16string(name));
    // Hiding goes by the lower-cased file name with its default extension, so hiding "foo.dll"
    // stops "Foo" as well as "C:\x\FOO.dll", even when the module is already loaded.
    if (table.hiddenModules.count(Lower(WithDefaultExtension(BaseName(name))))) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // A name with a folder is taken literally: no extension is added and neither the built-in
    // modules nor the search folders are tried.
    if (HasSeparator(name)) {
        const std::string path = NativePath(fileName);
        if (!IsRegularFile(path)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return LoadFile(table, path);
    }
    const std::u16string bare = WithDefaultExtension(name);
    // For a bare name, a shared object already loaded wins over a built-in module of the same
    // name, and both win over files in the folders.
    if (HMODULE loaded = FindLoadedFile(table, bare)) return AddReference(table, loaded);
    if (SearchesBuiltIns(flags)) {
        if (HMODULE builtIn = FindBuiltIn(table, bare)) return AddReference(table, builtIn);
    }
    const std::string nativeName = kv::text::ToUtf8(bare);
    for (const auto& folder : SearchFolders(table, flags)) {
        // An empty folder would turn the candidate into "/name" and search the root.
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + nativeName;
        // The first regular file decides: if dlopen rejects it, the call fails without trying
        // later folders.
        if (IsRegularFile(candidate)) return LoadFile(table, candidate);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// The file this code is linked into: the module's shared library, or the test program.
std::string OwnFilePath() {
    Dl_info info{};
    link_map* map = nullptr;
    static const int anchor = 0;
    // The address of a static in this code makes dladdr1 find the image that contains it,
    // whichever program loaded it.
    if (::dladdr1(&anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr &&
        map->l_name != nullptr && map->l_name[0] != '\0')
        return RealPath(map->l_name);
    return RealPath("/proc/self/exe");  // the main program's link map has an empty name
}

}  // namespace

void RegisterSystemModule(std::u16string_view windowsName, const std::vector<SystemModuleEntry>& entries) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Registering a name again adds to the existing record and keeps its handle. A new record
    // starts with no references.
    HMODULE handle = FindBuiltIn(table, windowsName);
    if (handle == nullptr) {
        auto module = std::make_unique<Module>();
        module->builtIn = true;
        module->fileName = std::u16string(windowsName);
        module->path = "/kv-system32/" + kv::text::ToUtf8(windowsName);
        handle = NewHandle(table);
        table.modules.emplace(handle, std::move(module));
    }
    Module* module = Find(table, handle);
    // An export registered twice under one name keeps the later address.
    for (const auto& entry : entries) module->exports[entry.name] = entry.address;
}

void RegisterSystemModule(std::string_view windowsName, const std::vector<SystemModuleEntry>& entries) {
    // The converted text is a temporary that lives until the call returns, long enough for the
    // view on it.
    RegisterSystemModule(std::u16string_view(kv::text::FromUtf8(windowsName)), entries);
}

}  // namespace kv::platform

using namespace kv::platform;

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
    constexpr DWORD kDataFlags = DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE |
                                 LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE;
    // Refused before Load, so such calls do not appear in the record of load calls.
    if (file != nullptr || (flags & kDataFlags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(fileName, flags);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    Module* record = Find(table, module);
    if (record == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Values below 0x10000 are ordinals in the Windows convention, not pointers, so they must be
    // rejected before procName is read as a text.
    if (procName == nullptr || reinterpret_cast<UINT_PTR>(procName) < 0x10000 ||
        table.hiddenProcs.count({Lower(record->fileName), std::string(procName)})) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC address = nullptr;
    if (record->builtIn) {
        const auto it = record->exports.find(procName);
        if (it != record->exports.end()) address = it->second;
    } else {
        address = reinterpret_cast<FARPROC>(::dlsym(record->library, procName));
    }
    if (address == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return address;
}

BOOL FreeLibrary(HMODULE module) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    Module* record = Find(table, module);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A planned failure is used up one call at a time and leaves the reference count alone: with a
    // count of 2, two calls fail and the third really frees.
    if (const auto failure = table.freeFailures.find(Lower(record->fileName));
        failure != table.freeFailures.end() && failure->second.second > 0) {
        --failure->second.second;
        SetLastError(failure->second.first);
        return FALSE;
    }
    if (record->builtIn) {  // system modules stay loaded for the life of the process
        // The count stops at zero and the record stays, so surplus calls still succeed and the
        // handle remains usable.
        if (record->references > 0) --record->references;
        return TRUE;
    }
    // With two references the first call only lowers the count; the second closes the library and
    // erases the entry, after which record dangles.
    if (--record->references > 0) return TRUE;
    ::dlclose(record->library);
    table.modules.erase(module);
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName == nullptr) return ThisModuleHandle();
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const std::u16string name(moduleName);
    HMODULE found = nullptr;
    if (!table.hiddenModules.count(Lower(WithDefaultExtension(BaseName(name))))) {
        // Takes no reference, so the result must not be matched with FreeLibrary. A name with a
        // folder can only find shared objects, by resolved path.
        found = HasSeparator(name) ? FindByPath(table, RealPath(NativePath(moduleName)))
                                   : FindByFileName(table, WithDefaultExtension(name));
    }
    if (found == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return found;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    std::string path;
    if (module == nullptr || module == ThisModuleHandle()) {
        path = OwnFilePath();
    } else {
        auto& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        Module* record = Find(table, module);
        if (record == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = record->path;
    }
    const std::u16string wide = kv::text::FromUtf8(path);
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly less, to leave room for the terminator: a path of 10 units needs a size of 11 and
    // returns 10. With size 10, 9 units and the terminator are written and 10 is returned with the
    // error set.
    if (wide.size() < size) {
        std::copy(wide.begin(), wide.end(), fileName);
        fileName[wide.size()] = u'\0';
        return static_cast<DWORD>(wide.size());
    }
    std::copy(wide.begin(), wide.begin() + (size - 1), fileName);
    fileName[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

BOOL SetDllDirectoryW(LPCWSTR pathName) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Null restores the default order; an empty text only takes the current folder out, as the
    // module does at start against binary planting.
    table.dllDirectory = (pathName == nullptr || pathName[0] == u'\0') ? std::string() : NativePath(pathName);
    // Only null turns the current folder back on; a folder or an empty text turns it off for later
    // default searches.
    table.currentDirectory = pathName == nullptr;
    return TRUE;
}

namespace kv::platform {
namespace {
// The module looks SetDllDirectoryW up at run time in "Kernel32.dll".
const SystemModuleRegistrar g_kernel32(u"Kernel32.dll", {{"SetDllDirectoryW", ToFarProc(&SetDllDirectoryW)}});
}  // namespace
}  // namespace kv::platform
