/*
 * Searches, edits and merges a tree of keys. Subkeys stay sorted without regard to case so that
 * lookups can bisect, while values keep creation order and get a hash index once there are enough
 * of them. Parents own their children and children point back weakly, which is what the upward
 * walks for paths, containment and depth follow. A merge recurses through two trees in step,
 * keeping live key objects and collecting changes for the caller. No function here locks.
 */
#include "platform/RegistryTree.h"

#include <algorithm>

#include "platform/registry.h"
#include "platform/text.h"

namespace kv::platform::reg {

namespace {

// Position of the first subkey whose name does not sort before `subName`.
std::vector<std::shared_ptr<RegKey>>::const_iterator LowerBound(const std::vector<std::shared_ptr<RegKey>>& keys,
                                                                 std::u16string_view subName) {
    return std::lower_bound(keys.begin(), keys.end(), subName,
                            [](const std::shared_ptr<RegKey>& k, std::u16string_view n) {
                                // Must be the same ordering that placed the keys, or the binary
                                // search misses existing ones.
                                return kv::text::CompareNoCase(k->name, n) < 0;
                            });
}

}  // namespace

// The temporary shared pointer dies here, so the result lives only as long as something else,
// normally the subkey list, owns the key.
RegKey* RegKey::FindSubkey(std::u16string_view subName) const { return FindSubkeyShared(subName).get(); }

std::shared_ptr<RegKey> RegKey::FindSubkeyShared(std::u16string_view subName) const {
    auto it = LowerBound(subkeys, subName);
    // The bound is merely where the name would go: with "Alpha" and "Gamma" held, "beta" lands on
    // "Gamma" and this test turns that into null.
    if (it != subkeys.end() && kv::text::EqualsNoCase((*it)->name, subName)) return *it;
    return nullptr;
}

std::shared_ptr<RegKey> RegKey::AddSubkey(std::u16string_view subName) {
    auto child = std::make_shared<RegKey>();
    child->name = std::u16string(subName);
    // Needs this key to be owned by a shared_ptr already; otherwise the link is empty and the
    // child looks like a hive root.
    child->parent = weak_from_this();
    child->lastWrite = lastWrite;
    auto pos = LowerBound(subkeys, subName);
    subkeys.insert(pos, child);
    return child;
}

void RegKey::RemoveSubkey(const RegKey* child) {
    // Matches by identity, not name; a key that is not in the list changes nothing. The removed
    // key keeps its parent link, so a holder can still ask for its path.
    auto it = std::find_if(subkeys.begin(), subkeys.end(),
                           [child](const std::shared_ptr<RegKey>& k) { return k.get() == child; });
    if (it != subkeys.end()) subkeys.erase(it);
}

RegValue* RegKey::FindValue(std::u16string_view valueName) {
    constexpr std::size_t kIndexFrom = 16;  // below this a walk is as quick as a hash
    if (values.size() < kIndexFrom) {
        for (RegValue& v : values) {
            if (kv::text::EqualsNoCase(v.name, valueName)) return &v;
        }
        return nullptr;
    }
    // Count and buffer address together detect growth and reallocation, but not a value renamed in
    // place, hence InvalidateValueIndex.
    if (indexedSize_ != values.size() || indexedData_ != values.data()) {
        valueIndex_.clear();
        valueIndex_.reserve(values.size());
        // The first of two values that differ only in case wins, as the walk above finds it.
        for (std::size_t i = 0; i < values.size(); ++i) valueIndex_.emplace(kv::text::ToUpper(values[i].name), i);
        indexedSize_ = values.size();
        indexedData_ = values.data();
    }
    auto it = valueIndex_.find(kv::text::ToUpper(valueName));
    if (it == valueIndex_.end()) return nullptr;
    return &values[it->second];
}

RegValue& RegKey::AppendValue(std::u16string valueName, DWORD type) {
    // Has to be taken before push_back, which changes the count and may move the buffer. A stale
    // or never built index is left alone, and the next FindValue on 16 or more values rebuilds it.
    const bool current = indexedSize_ == values.size() && indexedData_ == values.data();
    values.push_back(RegValue{std::move(valueName), type, {}});
    if (current) {
        valueIndex_.emplace(kv::text::ToUpper(values.back().name), values.size() - 1);
        indexedSize_ = values.size();
        indexedData_ = values.data();
    }
    // The reference holds until `values` next reallocates.
    return values.back();
}

const RegValue* RegKey::FindValue(std::u16string_view valueName) const {
    return const_cast<RegKey*>(this)->FindValue(valueName);
}

std::u16string RegKey::FullPath() const {
    std::vector<const RegKey*> chain;
    std::shared_ptr<const RegKey> keepAlive;
    for (const RegKey* k = this; k;) {
        chain.push_back(k);
        // lock() runs before the old keepAlive is released, so `k` is still held while its parent
        // is read.
        keepAlive = k->parent.lock();
        k = keepAlive.get();
    }
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += u'\\';
        path += (*it)->name;
    }
    return path;
}

bool RegKey::IsWithin(const RegKey* other) const {
    std::shared_ptr<const RegKey> keepAlive;
    for (const RegKey* k = this; k;) {
        if (k == other) return true;
        keepAlive = k->parent.lock();
        k = keepAlive.get();
    }
    return false;
}

int RegKey::Depth() const {
    int depth = 0;
    // A hive root gives 0, its direct subkeys 1.
    for (auto p = parent.lock(); p; p = p->parent.lock()) ++depth;
    return depth;
}

void MarkDeleted(RegKey& key) {
    key.deleted = true;
    // Descendants are marked too because a handle may hold any of them directly; the links between
    // them stay intact.
    for (auto& child : key.subkeys) MarkDeleted(*child);
}

namespace {

bool SameValues(const std::vector<RegValue>& a, const std::vector<RegValue>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Compares position by position and with case, so a reordering or a change of case alone
        // counts as a difference.
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
    }
    return true;
}

void ReparentTree(const std::shared_ptr<RegKey>& key, const std::shared_ptr<RegKey>& newParent) {
    // Only the top key needs a new link; everything below already points at parents that move
    // along with it.
    key->parent = newParent;
}

}  // namespace

void MergeTree(RegKey& live, RegKey& loaded, const FILETIME& now, std::vector<RegChange>& changes) {
    DWORD kind = 0;
    if (!SameValues(live.values, loaded.values)) {
        live.values = std::move(loaded.values);
        // The new vector could match the recorded count and buffer address by chance, so the index
        // is dropped explicitly.
        live.InvalidateValueIndex();
        kind |= REG_NOTIFY_CHANGE_LAST_SET;
    }
    live.unknownLines = std::move(loaded.unknownLines);

    std::vector<std::shared_ptr<RegKey>> merged;
    merged.reserve(loaded.subkeys.size());
    // Throws if `live` is not owned by a shared_ptr.
    std::shared_ptr<RegKey> self = live.shared_from_this();
    for (auto& incoming : loaded.subkeys) {
        std::shared_ptr<RegKey> existing = live.FindSubkeyShared(incoming->name);
        if (existing) {
            if (existing->name != incoming->name) {
                // Changes only the case, so `live.subkeys` remains sorted for the lookups still to
                // come.
                existing->name = incoming->name;
                kind |= REG_NOTIFY_CHANGE_NAME;
            }
            // Children are merged first, so their changes precede this key's own in `changes`.
            MergeTree(*existing, *incoming, now, changes);
            merged.push_back(existing);
        } else {
            ReparentTree(incoming, self);
            merged.push_back(incoming);
            kind |= REG_NOTIFY_CHANGE_NAME;
        }
    }
    for (auto& old : live.subkeys) {
        // Works because the loop above copied pointers out of `loaded.subkeys` instead of moving
        // them, leaving that list searchable.
        if (!loaded.FindSubkey(old->name)) {
            MarkDeleted(*old);
            // One entry stands for the whole deleted subtree; its descendants are marked but not
            // listed.
            changes.push_back(RegChange{old, 0});
            kind |= REG_NOTIFY_CHANGE_NAME;
        }
    }
    live.subkeys = std::move(merged);
    // A change deeper down does not touch this key's time: `kind` covers its own values and direct
    // subkeys.
    if (kind != 0) {
        live.lastWrite = now;
        changes.push_back(RegChange{self, kind});
    }
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    parts.clear();
    if (path.empty()) return true;
    if (path.front() == u'\\') return false;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end == start) return false;  // "a\\\\b"
        // The parts are views into `path`, whose text must outlive them. After a failure, earlier
        // parts remain: "a\\b" with a doubled backslash leaves "a".
        parts.push_back(path.substr(start, end - start));
        // For "a\b\" this ends at 4, the path's size, so the trailing backslash adds no empty
        // part.
        start = end + 1;
    }
    return true;
}

}  // namespace kv::platform::reg
