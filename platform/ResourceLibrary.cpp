// Resource tables of companion libraries and dialog-template lookup.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "platform/ResourceLibraryInternal.h"
#include "platform/dialogs.h"
#include "platform/resourcelib.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

// Caps the string and dialog counts a module's table claims, so a bad count cannot drive the
// import loops without limit.
constexpr DWORD kMaxEntries = 65536;
constexpr std::size_t kMaxTextChars = 65535;

// IDs that are merely listed and templates that are actually held are separate: a module may list
// an ID without having a template of its own. Both are keyed by IDs cut to 16 bits.
struct DialogTables {
    std::mutex lock;  // guards `dialogs` and `templates`
    std::map<HMODULE, std::set<UINT>> dialogs;
    std::map<std::pair<HMODULE, UINT>, std::shared_ptr<DialogTemplate>> templates;
    std::vector<std::shared_ptr<DialogTemplate>> replaced;  // kept: a dialog may still be made from one
};

DialogTables& Dialogs() {
    // Never deleted, so no static destructor can take the tables away from code running at exit.
    static DialogTables* tables = new DialogTables;  // used from start-up code and at exit
    return *tables;
}

constexpr DWORD kMaxNamedResources = 4096;
constexpr std::size_t kMaxResourceNameChars = 256;

using detail::Named;
using detail::ResourceFailure;

// True when an injected failure takes this call (the last error is then set).
bool Injected(ResourceStep step) {
    // Takes the Named() lock itself, and that mutex is not recursive, so callers must not hold it.
    auto& tables = Named();
    std::lock_guard<std::mutex> guard(tables.lock);
    ResourceFailure& f = tables.failures[static_cast<std::size_t>(step)];
    if (f.times == 0) return false;
    // Skips are used up before failures: with skip 1 and times 2, the first call passes, the next
    // two fail and the fourth passes. Once `times` is 0 nothing is counted.
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    --f.times;
    SetLastError(f.error);
    return true;
}

// Compares a bounded table text with a wanted name, without regard to case.
bool SameName(const char16_t* text, LPCWSTR wanted) {
    if (text == nullptr) return false;
    std::size_t n = 0;
    while (n < kMaxResourceNameChars && text[n] != 0) ++n;
    // No terminator within the limit means no match, so the longest usable name has 255
    // characters.
    if (n == kMaxResourceNameChars) return false;
    return kv::text::EqualsNoCase(std::u16string_view(text, n), std::u16string_view(wanted));
}

const KvNamedResourceTable* NamedTableOf(HMODULE module) {
    const auto* table = reinterpret_cast<const KvNamedResourceTable*>(GetProcAddress(module, kKvNamedResourceTableSymbol));
    // The version is checked before `entries` is looked at, since another version may lay the
    // table out differently.
    if (table == nullptr || table->version != kKvNamedResourceTableVersion || table->entries == nullptr) return nullptr;
    return table;
}

HRSRC FindNamedResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (Injected(ResourceStep::Find)) return nullptr;
    // Values up to 0xFFFF are integer IDs, not pointers, and must not be read as text; named
    // lookups accept string names only.
    if (name == nullptr || reinterpret_cast<UINT_PTR>(name) <= 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Resolved before the handle is recorded in `found`, so null and this module's explicit handle
    // are the same owner there.
    if (module == nullptr) module = ThisModuleHandle();
    const KvNamedResourceTable* table = NamedTableOf(module);
    if (table == nullptr) {
        if (GetLastError() != ERROR_MOD_NOT_FOUND) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeSeen = false;
    const DWORD count = std::min(table->count, kMaxNamedResources);
    for (DWORD i = 0; i < count; ++i) {
        const KvNamedResource& entry = table->entries[i];
        if (!SameName(entry.type, type)) continue;
        typeSeen = true;
        // An entry claiming bytes but having no data pointer is passed over, and the search goes
        // on to later entries.
        if (!SameName(entry.name, name) || (entry.data == nullptr && entry.size != 0)) continue;
        auto& tables = Named();
        std::lock_guard<std::mutex> guard(tables.lock);
        // This record is what makes the handle valid later: EntryOf and LockResource accept only
        // addresses entered here.
        tables.found[&entry] = module;
        return reinterpret_cast<HRSRC>(const_cast<KvNamedResource*>(&entry));
    }
    // Tells a missing name from a missing type: the former when at least one entry had the wanted
    // type.
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

// The entry behind a handle FindResourceW gave for this module, or null.
const KvNamedResource* EntryOf(HMODULE module, HRSRC resource) {
    if (module == nullptr) module = ThisModuleHandle();
    const auto* entry = reinterpret_cast<const KvNamedResource*>(resource);
    auto& tables = Named();
    std::lock_guard<std::mutex> guard(tables.lock);
    const auto it = tables.found.find(entry);
    // The handle is only compared as an address, never read through, so an arbitrary value yields
    // null. The module must also be the one the block was found in.
    return it != tables.found.end() && it->second == module ? entry : nullptr;
}

// A loaded block is the entry's address with the low bit set, so it is never mistaken for an HRSRC.
HGLOBAL BlockOf(const KvNamedResource* entry) {
    // Relies on entries sitting at even addresses, which their pointer members ensure: 0x2000
    // becomes 0x2001, and LockResource clears the bit again.
    return reinterpret_cast<HGLOBAL>(reinterpret_cast<UINT_PTR>(entry) | 1u);
}

std::u16string BoundedText(const char16_t* text) {
    std::u16string out;
    if (text == nullptr) return out;
    // Text beyond the limit is cut off rather than rejected, unlike in SameName.
    for (std::size_t i = 0; i < kMaxTextChars && text[i] != 0; ++i) out.push_back(text[i]);
    return out;
}

}  // namespace

namespace detail {

NamedTables& Named() {
    // Left allocated for the life of the process, like the dialog tables.
    static NamedTables* tables = new NamedTables;
    return *tables;
}

}  // namespace detail

void RegisterDialogTemplates(HMODULE module, const UINT* ids, std::size_t count) {
    if (module == nullptr) module = ThisModuleHandle();
    auto& tables = Dialogs();
    std::lock_guard<std::mutex> guard(tables.lock);
    auto& set = tables.dialogs[module];
    // Adds to what the module listed before. Only the low 16 bits count, so 0x10065 is stored as
    // 0x65. A null `ids` lists nothing.
    for (std::size_t i = 0; ids != nullptr && i < count; ++i) set.insert(ids[i] & 0xFFFF);
}

void RegisterDialogTemplate(HMODULE module, UINT id, DialogTemplate dialogTemplate) {
    if (module == nullptr) module = ThisModuleHandle();
    auto& tables = Dialogs();
    std::lock_guard<std::mutex> guard(tables.lock);
    tables.dialogs[module].insert(id & 0xFFFF);
    auto& slot = tables.templates[{module, id & 0xFFFF}];
    // FindDialogTemplate hands out raw pointers, so the old template must stay allocated after its
    // slot is refilled.
    if (slot) tables.replaced.push_back(slot);
    slot = std::make_shared<DialogTemplate>(std::move(dialogTemplate));
}

const DialogTemplate* FindDialogTemplate(HMODULE module, UINT id) {
    if (module == nullptr) module = ThisModuleHandle();
    auto& tables = Dialogs();
    std::lock_guard<std::mutex> guard(tables.lock);
    // A template registered for the module itself takes precedence over a borrowed one.
    if (auto it = tables.templates.find({module, id}); it != tables.templates.end()) return it->second.get();
    // A language library that lists the ID lends this module's template of it.
    const auto listed = tables.dialogs.find(module);
    if (listed == tables.dialogs.end() || listed->second.count(id) == 0) return nullptr;
    // Null when this module has no template either, so a listed ID does not guarantee a result.
    auto own = tables.templates.find({ThisModuleHandle(), id});
    return own != tables.templates.end() ? own->second.get() : nullptr;
}

bool ImportModuleResources(HMODULE module) {
    if (module == nullptr) return false;
    const auto* table = reinterpret_cast<const KvResourceTable*>(GetProcAddress(module, kKvResourceTableSymbol));
    // Leaves before anything is registered, so a module without a matching table changes no state.
    if (table == nullptr || table->version != kKvResourceTableVersion) return false;
    std::vector<std::pair<UINT, std::u16string>> strings;
    const DWORD stringCount = std::min(table->stringCount, kMaxEntries);
    for (DWORD i = 0; table->strings != nullptr && i < stringCount; ++i) {
        // The text is copied, so the registered strings do not depend on the module's memory.
        strings.emplace_back(table->strings[i].id, BoundedText(table->strings[i].text));
    }
    RegisterStringTable(module, std::move(strings));
    // Needs no null check on `dialogs`, as the callee ignores a null list.
    RegisterDialogTemplates(module, table->dialogs, std::min(table->dialogCount, kMaxEntries));
    return true;
}

}  // namespace kv::platform

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    // A type above 0xFFFF is a string pointer and goes to the named tables. Integer types are
    // served for dialogs only, and that route consults no injected failures.
    if (type != nullptr && reinterpret_cast<UINT_PTR>(type) > 0xFFFF)
        return kv::platform::FindNamedResource(module, name, type);
    if (type != RT_DIALOG) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const auto id = reinterpret_cast<UINT_PTR>(name);
    if (module == nullptr) module = kv::platform::ThisModuleHandle();
    auto& tables = kv::platform::Dialogs();
    std::lock_guard<std::mutex> guard(tables.lock);
    const auto found = tables.dialogs.find(module);
    // The range test comes first, so a string name is refused here and the cast to UINT loses
    // nothing.
    if (id > 0xFFFF || found == tables.dialogs.end() || found->second.count(static_cast<UINT>(id)) == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A distinct non-null value per (module, ID); nothing reads through it.
    return reinterpret_cast<HRSRC>(reinterpret_cast<UINT_PTR>(module) + id + 1);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    using kv::platform::ResourceStep;
    // Injected failures come before the handle is checked, so a bad handle also uses one up.
    if (kv::platform::Injected(ResourceStep::Load)) return nullptr;
    const KvNamedResource* entry = kv::platform::EntryOf(module, resource);
    // A module freed since FindResourceW no longer has its table: its blocks are gone.
    if (entry == nullptr || kv::platform::NamedTableOf(module != nullptr ? module : kv::platform::ThisModuleHandle()) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return kv::platform::BlockOf(entry);
}

LPVOID LockResource(HGLOBAL block) {
    using kv::platform::ResourceStep;
    if (kv::platform::Injected(ResourceStep::Lock)) return nullptr;
    const auto raw = reinterpret_cast<UINT_PTR>(block);
    // Turns away null and plain HRSRC values, whose low bit is clear. This and the next refusal
    // leave the last error untouched.
    if ((raw & 1u) == 0) return nullptr;
    const auto* entry = reinterpret_cast<const KvNamedResource*>(raw & ~static_cast<UINT_PTR>(1));
    auto& tables = kv::platform::detail::Named();
    std::lock_guard<std::mutex> guard(tables.lock);
    // Must precede the read of `entry->data`, since the address comes from the caller.
    if (tables.found.count(entry) == 0) return nullptr;
    return const_cast<void*>(entry->data);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    using kv::platform::ResourceStep;
    if (kv::platform::Injected(ResourceStep::Sizeof)) return 0;
    const KvNamedResource* entry = kv::platform::EntryOf(module, resource);
    if (entry == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // May itself be 0 for an empty block, so 0 alone does not prove failure.
    return entry->size;
}
