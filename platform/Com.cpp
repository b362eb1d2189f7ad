// The task allocator, per-thread apartments and the class table.
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/com.h"

// Provides a small in-process COM: a malloc-based task allocator, a per-thread initialisation
// count and a table of class factories. CoRegisterClassObject puts a factory into the table under
// a new cookie, CoCreateInstance looks it up by class ID and lets it make the object, and
// CoRevokeClassObject takes it out again. The table is shared by all threads under its own lock,
// while the apartment count needs none.
void* CoTaskMemAlloc(std::size_t bytes) { return bytes == 0 ? nullptr : std::malloc(bytes); }

void CoTaskMemFree(void* block) { std::free(block); }

namespace {

struct Apartment {
    int count = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;

struct ClassTable {
    std::mutex lock;  // guards every field
    DWORD nextCookie = 1;
    std::map<DWORD, std::pair<CLSID, IUnknown*>> classes;
};
ClassTable& Classes() {
    static ClassTable table;
    return table;
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    if (reserved != nullptr) return E_INVALIDARG;
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (t_apartment.count > 0 && t_apartment.model != model) return RPC_E_CHANGED_MODE;
    t_apartment.model = model;
    // Nested calls with the same model return S_FALSE but still count, so each needs its own
    // CoUninitialize.
    return t_apartment.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_apartment.count > 0) --t_apartment.count;
}

bool IsComInitializedOnThisThread() { return t_apartment.count > 0; }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD /*context*/, DWORD /*flags*/, DWORD* cookie) {
    if (factory == nullptr || cookie == nullptr) return E_INVALIDARG;
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    // This reference belongs to the table until CoRevokeClassObject releases it.
    factory->AddRef();
    *cookie = table.nextCookie++;
    table.classes[*cookie] = {clsid, factory};
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* factory = nullptr;
    {
        ClassTable& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto it = table.classes.find(cookie);
        if (it == table.classes.end()) return E_INVALIDARG;
        factory = it->second.second;
        table.classes.erase(it);
    }
    factory->Release();  // outside the lock: a factory may revoke others when it goes
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    {
        ClassTable& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        // QueryInterface runs under the lock, so it must not call back into the class table. The
        // reference it returns keeps the factory alive for CreateInstance, which runs after the
        // lock is released.
        for (const auto& [cookie, entry] : table.classes) {
            if (entry.first == clsid &&
                SUCCEEDED(entry.second->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory))))
                break;
        }
    }
    if (factory == nullptr) return REGDB_E_CLASSNOTREG;
    const HRESULT hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    return hr;
}
