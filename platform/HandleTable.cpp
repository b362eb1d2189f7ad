#include "platform/HandleTable.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/errors.h"

namespace kv::platform {

KernelObject::~KernelObject() = default;
bool KernelObject::Close() { return true; }

struct HandleTableAccess {
    static std::size_t& Count(KernelObject& object) { return object.handleCount_; }
};

namespace {

struct Table {
    std::mutex lock;  // guards everything below and every KernelObject::handleCount_
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handles count up by 4 from a value clear of the pseudo handles (-1, -2, ...) and of small integers that
    // a careless caller might pass; at 4 per handle the counter never wraps within a process life.
    std::uintptr_t next = 0x1000;
};

Table& TheTable() {
    // Never destroyed: threads may still close handles while static objects are torn down at exit.
    static Table* table = new Table;
    return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const std::uintptr_t value = table.next;
    table.next += 4;
    ++HandleTableAccess::Count(*object);
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> TakeHandle(HANDLE handle, bool& wasLast) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) return nullptr;
    std::shared_ptr<KernelObject> object = std::move(it->second);
    table.objects.erase(it);
    wasLast = --HandleTableAccess::Count(*object) == 0;
    return object;
}

bool CloseRegisteredHandle(HANDLE handle) {
    bool wasLast = false;
    std::shared_ptr<KernelObject> object = TakeHandle(handle, wasLast);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Close runs outside the table lock so that it may itself look up or close other handles.
    return wasLast ? object->Close() : true;
}

}  // namespace kv::platform
