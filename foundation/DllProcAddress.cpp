/*
 * Resolves a named export of a named DLL, keeping every DLL it loads in one process-wide map so
 * that later lookups reuse the handle. The normalised DLL name is the map key. One lock guards
 * lookup, load and clearing, and a failed load stays in the map as a null handle until the map is
 * cleared.
 */
#include "foundation/DllProcAddress.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "platform/kernel.h"

namespace {

// Lives for the process: an export may be asked for from a static destructor.
struct DllProcCache {
    DllProcCache() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;                                     // guards modules
    std::map<std::u16string, std::unique_ptr<Dll_Module>> modules;  // by trimmed lower-case name
};

DllProcCache& Cache() {
    static DllProcCache* cache = new DllProcCache;
    return *cache;
}

bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string Trimmed(LPCWSTR text) {
    std::u16string result(text != nullptr ? text : u"");
    while (!result.empty() && IsBlank(result.back())) result.pop_back();
    std::size_t start = 0;
    while (start < result.size() && IsBlank(result[start])) ++start;
    return result.substr(start);
}

}  // namespace

Dll_Module::~Dll_Module() {
    if (m_module != nullptr) FreeLibrary(m_module);
}

BOOL GetDllProcAddress(LPCWSTR dllName, LPCWSTR functionName, FARPROC* address) {
    // " Foo.DLL " and "foo.dll" share the key "foo.dll", while "foo" gets an entry and a library
    // reference of its own.
    std::u16string name = Trimmed(dllName);
    for (auto& c : name)
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');

    DllProcCache& cache = Cache();
    EnterCriticalSection(&cache.lock);
    auto it = cache.modules.find(name);
    if (it == cache.modules.end())
        it = cache.modules.emplace(name, std::make_unique<Dll_Module>(LoadLibraryW(name.c_str()))).first;
    FARPROC found = nullptr;
    // Cleared before the handle is tested, so the early return below also leaves the caller a null
    // address.
    if (address != nullptr) std::atomic_ref<FARPROC>(*address).store(nullptr);
    if (it->second->GetModule() == nullptr) {
        LeaveCriticalSection(&cache.lock);
        return FALSE;
    }
    const std::u16string function = Trimmed(functionName);
    std::string exportName;
    exportName.reserve(function.size());
    // Only the low byte survives: U+0141 becomes 0x41, "A".
    for (WCHAR c : function) exportName += static_cast<char>(c & 0xFF);
    found = GetProcAddress(it->second->GetModule(), exportName.c_str());
    if (address != nullptr) std::atomic_ref<FARPROC>(*address).store(found);
    LeaveCriticalSection(&cache.lock);
    return found != nullptr ? TRUE : FALSE;
}

void ClearDllProcCache() {
    DllProcCache& cache = Cache();
    EnterCriticalSection(&cache.lock);
    // Destroying the entries calls FreeLibrary, so addresses handed out earlier must not be called
    // afterwards unless something else keeps the DLL loaded.
    cache.modules.clear();
    LeaveCriticalSection(&cache.lock);
}
