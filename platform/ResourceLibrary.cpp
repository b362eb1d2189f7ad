// Resource tables of companion libraries and dialog-template lookup.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/resourcelib.h"
#include "platform/resources.h"

namespace kv::platform {
namespace {

constexpr DWORD kMaxEntries = 65536;
constexpr std::size_t kMaxTextChars = 65535;

struct DialogTables {
    std::mutex lock;  // guards `dialogs`
    std::map<HMODULE, std::set<UINT>> dialogs;
};

DialogTables& Dialogs() {
    static DialogTables* tables = new DialogTables;  // used from start-up code and at exit
    return *tables;
}

std::u16string BoundedText(const char16_t* text) {
    std::u16string out;
    if (text == nullptr) return out;
    for (std::size_t i = 0; i < kMaxTextChars && text[i] != 0; ++i) out.push_back(text[i]);
    return out;
}

}  // namespace

void RegisterDialogTemplates(HMODULE module, const UINT* ids, std::size_t count) {
    if (module == nullptr) module = ThisModuleHandle();
    auto& tables = Dialogs();
    std::lock_guard<std::mutex> guard(tables.lock);
    auto& set = tables.dialogs[module];
    for (std::size_t i = 0; ids != nullptr && i < count; ++i) set.insert(ids[i] & 0xFFFF);
}

bool ImportModuleResources(HMODULE module) {
    if (module == nullptr) return false;
    const auto* table = reinterpret_cast<const KvResourceTable*>(GetProcAddress(module, kKvResourceTableSymbol));
    if (table == nullptr || table->version != kKvResourceTableVersion) return false;
    std::vector<std::pair<UINT, std::u16string>> strings;
    const DWORD stringCount = std::min(table->stringCount, kMaxEntries);
    for (DWORD i = 0; table->strings != nullptr && i < stringCount; ++i) {
        strings.emplace_back(table->strings[i].id, BoundedText(table->strings[i].text));
    }
    RegisterStringTable(module, std::move(strings));
    RegisterDialogTemplates(module, table->dialogs, std::min(table->dialogCount, kMaxEntries));
    return true;
}

}  // namespace kv::platform

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (type != RT_DIALOG) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const auto id = reinterpret_cast<UINT_PTR>(name);
    if (module == nullptr) module = kv::platform::ThisModuleHandle();
    auto& tables = kv::platform::Dialogs();
    std::lock_guard<std::mutex> guard(tables.lock);
    const auto found = tables.dialogs.find(module);
    if (id > 0xFFFF || found == tables.dialogs.end() || found->second.count(static_cast<UINT>(id)) == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A distinct non-null value per (module, ID); nothing reads through it.
    return reinterpret_cast<HRSRC>(reinterpret_cast<UINT_PTR>(module) + id + 1);
}
