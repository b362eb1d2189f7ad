#pragma once
// The printer list's map from printer ID to its shared record, walked the framework's way:
//
//     POSITION pos = map.GetStartPosition();
//     while (pos != nullptr) {
//         LONG id; CClassPtr<CPrinterInfo> record;
//         map.GetNextAssoc(pos, id, record);
//         ...
//     }
//
// Not locked itself: every access happens under the printer list's lock. A position stays valid
// while the entry it names stays in the map; entries may be removed behind the walk.
#include <map>

#include "foundation/ClassPtr.h"
#include "platform/types.h"
#include "printers/PrinterInfo.h"

template <class Value>
class CIdMap {
public:
    using Storage = std::map<LONG, Value>;

    POSITION GetStartPosition() const { return ToPosition(m_entries.begin()); }
    // Hands out the entry at pos and moves pos to the next one (null after the last).
    void GetNextAssoc(POSITION& pos, LONG& key, Value& value) const {
        const auto* entry = reinterpret_cast<const typename Storage::value_type*>(pos);
        key = entry->first;
        value = entry->second;
        pos = ToPosition(m_entries.upper_bound(key));
    }

    // Copies the value of key into value; false when the key is not in the map.
    bool Lookup(LONG key, Value& value) const {
        auto it = m_entries.find(key);
        if (it == m_entries.end()) return false;
        value = it->second;
        return true;
    }
    // The stored value of key, null when absent. Valid until the entry is removed.
    const Value* Find(LONG key) const {
        auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    Value* Find(LONG key) {
        auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    bool Contains(LONG key) const { return m_entries.count(key) != 0; }
    // Enters or replaces the value of key (a replaced value lets go of its share).
    void SetAt(LONG key, const Value& value) { m_entries[key] = value; }
    bool RemoveKey(LONG key) { return m_entries.erase(key) != 0; }
    void RemoveAll() { m_entries.clear(); }
    INT_PTR GetCount() const { return static_cast<INT_PTR>(m_entries.size()); }
    bool IsEmpty() const { return m_entries.empty(); }

    // Ordered walk for the list's own code.
    typename Storage::const_iterator begin() const { return m_entries.begin(); }
    typename Storage::const_iterator end() const { return m_entries.end(); }
    typename Storage::iterator begin() { return m_entries.begin(); }
    typename Storage::iterator end() { return m_entries.end(); }

private:
    POSITION ToPosition(typename Storage::const_iterator it) const {
        if (it == m_entries.end()) return nullptr;
        return reinterpret_cast<POSITION>(const_cast<typename Storage::value_type*>(&*it));
    }

    Storage m_entries;
};

using CPrinterMap = CIdMap<Kelvane::System::Types::CClassPtr<CPrinterInfo>>;
