// The table of send records (see SendRecords.h).
#include "host/SendRecords.h"

#include <mutex>
#include <unordered_map>

namespace kv::host {
namespace {

struct SendRecordTable {
    std::mutex lock;  // guards nextKey and records
    LPARAM nextKey = 1;
    std::unordered_map<LPARAM, std::unique_ptr<SendRecord>> records;
};

SendRecordTable& Table() {
    static SendRecordTable table;
    return table;
}

}  // namespace

LPARAM AddSendRecord(std::unique_ptr<SendRecord> record) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    try {
        LPARAM key = table.nextKey;
        // Keys wrap long before they could meet a record still waiting; 0 is never handed out.
        table.nextKey = table.nextKey == 0x7FFFFFFF ? 1 : table.nextKey + 1;
        if (table.records.count(key) != 0) return 0;
        table.records.emplace(key, std::move(record));
        return key;
    } catch (...) {
        return 0;
    }
}

std::unique_ptr<SendRecord> TakeSendRecord(LPARAM key) {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.records.find(key);
    if (it == table.records.end()) return nullptr;
    std::unique_ptr<SendRecord> record = std::move(it->second);
    table.records.erase(it);
    return record;
}

void ClearSendRecords() {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.records.clear();
}

size_t SendRecordCount() {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.records.size();
}

}  // namespace kv::host
