// String tables of modules and LoadStringW.
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "platform/resources.h"

namespace kv::platform {
namespace {

struct StringTables {
    std::mutex lock;  // guards `tables` and `texts`
    // Texts live in a deque that only grows, so a pointer given out with bufferChars 0 stays valid even
    // when a later registration replaces the ID.
    std::deque<std::u16string> texts;
    std::map<HINSTANCE, std::map<UINT, const std::u16string*>> tables;
};

StringTables& TheTables() {
    static StringTables* tables = new StringTables;  // never destroyed: texts may be loaded at exit
    return *tables;
}

std::atomic<HINSTANCE> g_resourceHandle{nullptr};

}  // namespace

HINSTANCE ThisModuleHandle() {
    // A value no allocation or handle of the stand-in can take (handles start at 0x1000 and grow by 4).
    return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0x00400000));
}

void RegisterStringTable(HINSTANCE module, std::vector<std::pair<UINT, std::u16string>> strings) {
    if (module == nullptr) module = ThisModuleHandle();
    StringTables& tables = TheTables();
    std::lock_guard<std::mutex> guard(tables.lock);
    auto& table = tables.tables[module];
    for (auto& [id, text] : strings) {
        if (id > 0xFFFF) continue;  // string resource IDs are 16-bit
        tables.texts.push_back(std::move(text));
        table[id] = &tables.texts.back();
    }
}

HINSTANCE ResourceHandle() {
    HINSTANCE module = g_resourceHandle.load(std::memory_order_acquire);
    return module ? module : ThisModuleHandle();
}

void SetResourceHandle(HINSTANCE module) { g_resourceHandle.store(module, std::memory_order_release); }

}  // namespace kv::platform

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferChars) {
    if (buffer == nullptr || bufferChars < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (module == nullptr) module = kv::platform::ThisModuleHandle();
    auto& tables = kv::platform::TheTables();
    const std::u16string* text = nullptr;
    {
        std::lock_guard<std::mutex> guard(tables.lock);
        auto table = tables.tables.find(module);
        if (table == tables.tables.end()) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        auto entry = table->second.find(id);
        if (entry != table->second.end()) text = entry->second;
    }
    if (text == nullptr || text->empty()) {
        if (bufferChars > 0) buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (bufferChars == 0) {
        // Windows hands out the resource's own memory through the buffer argument.
        *reinterpret_cast<const WCHAR**>(buffer) = text->data();
        return static_cast<int>(std::min<size_t>(text->size(), 0x7FFFFFFF));
    }
    const size_t copied = std::min<size_t>(text->size(), static_cast<size_t>(bufferChars) - 1);
    std::copy_n(text->data(), copied, buffer);
    buffer[copied] = 0;
    return static_cast<int>(copied);
}

HINSTANCE AfxGetResourceHandle() { return kv::platform::ResourceHandle(); }

void AfxSetResourceHandle(HINSTANCE module) { kv::platform::SetResourceHandle(module); }
