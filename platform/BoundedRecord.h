#pragma once
// The stand-in keeps records of some calls (which libraries were loaded, which processes started)
// so that what the machine saw can be read back. A host runs for weeks: a record keeps only its
// newest entries, dropping the older half at once when full, so an append stays cheap.
#include <cstddef>
#include <utility>
#include <vector>

namespace kv::platform {

constexpr std::size_t kCallRecordLimit = 4096;

template <typename T>
void AppendToRecord(std::vector<T>& record, T entry) {
    if (record.size() >= kCallRecordLimit)
        record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(kCallRecordLimit / 2));
    record.push_back(std::move(entry));
}

}  // namespace kv::platform
