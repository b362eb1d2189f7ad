#pragma once
// The in-memory form of one hive: a tree of keys with typed values. Names compare case-insensitively and keep
// the case they were first given. Used only by the registry stand-in; nothing here locks (the store's lock
// guards every tree).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/types.h"

namespace kv::platform::reg {

struct RegValue {
    std::u16string name;  // empty: the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegKey : std::enable_shared_from_this<RegKey> {
    std::u16string name;                           // a hive root holds the hive's name, "HKEY_LOCAL_MACHINE"
    std::weak_ptr<RegKey> parent;                  // empty for a hive root
    std::vector<std::shared_ptr<RegKey>> subkeys;  // sorted by upper-cased name, the order enumeration gives
    std::vector<RegValue> values;                  // in the order they were created
    std::vector<std::u16string> unknownLines;      // lines of the hive file this key's section held and the
                                                   // reader did not understand; written back unchanged
    FILETIME lastWrite{};
    bool deleted = false;  // set when the key is deleted; handles still holding it answer ERROR_KEY_DELETED

private:
    static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
    // The index describes `values` while their count and buffer are the ones it was built from.
    mutable std::unordered_map<std::u16string, std::size_t> valueIndex_;
    mutable const RegValue* indexedData_ = nullptr;
    mutable std::size_t indexedSize_ = kNoIndex;

public:

    RegKey* FindSubkey(std::u16string_view subName) const;
    std::shared_ptr<RegKey> FindSubkeyShared(std::u16string_view subName) const;
    // Adds a subkey in enumeration order; the caller has checked that none of that name exists.
    std::shared_ptr<RegKey> AddSubkey(std::u16string_view subName);
    // Takes `child` out of the subkey list (it is not marked deleted).
    void RemoveSubkey(const RegKey* child);

    // Keys such as the client's settings key hold a value per printer and setting, tens of thousands
    // on a large print server: lookups go through an index by upper-cased name once a key holds more
    // than a few values.
    RegValue* FindValue(std::u16string_view valueName);
    const RegValue* FindValue(std::u16string_view valueName) const;
    // Appends a value of a name the key does not hold yet, keeping the index current.
    RegValue& AppendValue(std::u16string valueName, DWORD type);
    // Whoever changes `values` other than through AppendValue, or by assigning a whole new vector,
    // calls this.
    void InvalidateValueIndex() const { indexedSize_ = kNoIndex; }

    // "HKEY_LOCAL_MACHINE\SOFTWARE\Kelvane": the path from the hive root, with the stored case.
    std::u16string FullPath() const;
    // True when `this` is `other` or lies below it.
    bool IsWithin(const RegKey* other) const;
    int Depth() const;
};

// Marks `key` and everything below it deleted.
void MarkDeleted(RegKey& key);

// A change of one key, as change notifications see it.
struct RegChange {
    std::shared_ptr<RegKey> key;
    DWORD kind = 0;  // REG_NOTIFY_CHANGE_NAME and/or REG_NOTIFY_CHANGE_LAST_SET; 0 when the key was deleted
};

// Makes the live tree `live` hold what `loaded` holds (a tree just read from the hive file), keeping the
// identity of every key present in both so that open handles stay valid. Keys only in `live` are deleted,
// keys only in `loaded` are moved over. Appends one change per key whose values or subkeys differ.
void MergeTree(RegKey& live, RegKey& loaded, const FILETIME& now, std::vector<RegChange>& changes);

// Splits a subkey path at backslashes. A trailing backslash is allowed; a leading one or an empty component
// in the middle ("a\\\\b") is not. False for a bad path.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>& parts);

}  // namespace kv::platform::reg
