// The Win32 registry functions of the stand-in, over the store's trees (platform/RegistryStore.h).
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "platform/RegistryStore.h"
#include "platform/kernel.h"
#include "platform/ktm.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using kv::platform::reg::HeldWrite;
using kv::platform::reg::Hive;
using kv::platform::reg::HiveHealth;
using kv::platform::reg::kWriteRights;
using kv::platform::reg::RegChange;
using kv::platform::reg::RegistryKeyObject;
using kv::platform::reg::RegKey;
using kv::platform::reg::RegTransaction;
using kv::platform::reg::RegValue;
using kv::platform::reg::Store;
using kv::platform::registry::Function;
using kv::platform::registry::MachineHiveAccess;

constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr int kMaxKeyDepth = 512;

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericExecute = 0x20000000u;
constexpr DWORD kGenericAll = 0x10000000u;

// A null text becomes an empty one, so both mean the key itself in a path and the default value in
// a value name.
std::u16string_view View(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// A name the hive file can hold: no line breaks, no unpaired surrogates, not too long.
bool StorableName(std::u16string_view name, size_t maxChars) {
    if (name.size() > maxChars) return false;
    for (char16_t c : name) {
        if (c == u'\r' || c == u'\n') return false;
    }
    // Converting to UTF-8 and back changes a name with an unpaired surrogate, so the comparison
    // finds it.
    return kv::text::FromUtf8(kv::text::ToUtf8(name)) == name;
}

// One registry call: holds the store's mutex for its whole run, so that it sees one consistent state, and
// signals the events its change satisfied once the mutex is released.
class Call {
public:
    // The mutex is a plain std::mutex, so while a Call lives its thread must not enter another
    // function that locks the store; functions that wrap others, such as RegOpenKeyW, make no Call
    // of their own. `writes` tells Begin that the hive is about to be changed.
    Call(Function function, HKEY key, bool writes)
        : store_(Store::Instance()), lock_(store_.mutex), function_(function), hkey_(key), writes_(writes) {}

    // The file lock goes first, while the mutex still keeps other calls out. SetEvent comes after
    // the unlock, so a thread woken by an event is not held up by this call's mutex.
    ~Call() {
        store_.ReleaseFileLock();
        std::vector<HANDLE> events = store_.TakeSignals();
        lock_.unlock();
        for (HANDLE e : events) SetEvent(e);
    }

    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Finds the key, brings its hive up to date with its file, then applies injected faults and the machine
    // hive's restrictions. `below` is the path the call addresses under the key, for faults on key paths.
    LSTATUS Begin(std::u16string_view below = {}) {
        // Begin must succeed before the key or hive is used: with a bad handle hive_ and key_ stay
        // null. The order decides which error wins: an injected fault beats a failed refresh, a
        // closed-off machine hive and a deleted key, and a bad handle can carry a fault too, under
        // an empty path.
        Hive* hive = store_.HiveOf(hkey_);
        if (!hive) {
            // Held in object_ for the whole call, so the key object survives if another thread
            // closes the handle meanwhile.
            object_ = kv::platform::LookupHandleAs<RegistryKeyObject>(hkey_);
            if (!object_) return FaultOr(u"", ERROR_INVALID_HANDLE);
            hive = object_->hive;
        }
        hive_ = hive;
        LSTATUS fresh = store_.Freshen(*hive, writes_ && hive->Persisted());
        // Read after Freshen, so the root and the access belong to the refreshed hive.
        key_ = object_ ? object_->key : hive->root;
        access_ = kv::platform::reg::EffectiveAccess(store_, *hive, object_ ? object_->access : KEY_ALL_ACCESS);
        if (store_.HasFaults()) {
            std::u16string path = key_->FullPath();
            if (!below.empty()) {
                path += u'\\';
                path += below;
            }
            DWORD injected = 0;
            if (store_.TakeFault(function_, path, injected)) return injected;
        }
        if (fresh != ERROR_SUCCESS) return fresh;
        if (IsMachine() && store_.machineAccess == MachineHiveAccess::Unopenable) return ERROR_ACCESS_DENIED;
        if (key_->deleted) return ERROR_KEY_DELETED;
        return ERROR_SUCCESS;
    }

    // Whether the hive may be written at all (its file was read whole and can be replaced).
    LSTATUS Writable() const {
        if (IsMachine() && store_.machineAccess != MachineHiveAccess::ReadWrite) return ERROR_ACCESS_DENIED;
        if (hive_->health == HiveHealth::Corrupt) return ERROR_REGISTRY_CORRUPT;
        if (hive_->health == HiveHealth::Unreadable) return ERROR_REGISTRY_IO_FAILED;
        return ERROR_SUCCESS;
    }

    // Writes the hive; the change counts (and notifications fire) only when it is on disk.
    LSTATUS Commit(const std::vector<RegChange>& changes) {
        LSTATUS status = store_.Persist(*hive_);
        if (status == ERROR_SUCCESS) store_.Deliver(changes);
        return status;
    }

    // The access a new handle on this hive gets for `desired`; false when the hive refuses it.
    bool Grant(REGSAM desired, REGSAM& granted) const {
        // Generic bits are replaced by the key rights they stand for before the check, so
        // GENERIC_WRITE is refused on a restricted machine hive just as KEY_WRITE is.
        // MAXIMUM_ALLOWED is added after the check: alone it does not fail but gives KEY_READ on a
        // restricted hive and KEY_ALL_ACCESS elsewhere.
        REGSAM access = desired & ~(KEY_WOW64_RES | MAXIMUM_ALLOWED | kGenericRead | kGenericWrite |
                                    kGenericExecute | kGenericAll);
        if (desired & kGenericRead) access |= KEY_READ;
        if (desired & kGenericWrite) access |= KEY_WRITE;
        if (desired & kGenericExecute) access |= KEY_EXECUTE;
        if (desired & kGenericAll) access |= KEY_ALL_ACCESS;
        const bool restricted = IsMachine() && store_.machineAccess != MachineHiveAccess::ReadWrite;
        if (restricted && (access & kWriteRights)) return false;
        if (desired & MAXIMUM_ALLOWED) access |= restricted ? KEY_READ : KEY_ALL_ACCESS;
        granted = access;
        return true;
    }

    // A key opened through a key of a transaction takes part in it too.
    HKEY NewHandle(const std::shared_ptr<RegKey>& key, REGSAM access,
                   std::shared_ptr<RegTransaction> transaction = nullptr) {
        auto object = std::make_shared<RegistryKeyObject>();
        object->hive = hive_;
        object->key = key;
        object->access = access;
        // An explicit transaction wins; without one the handle inherits that of the key it was
        // opened through. The parameter hides the method of the same name, hence this->.
        object->transaction = transaction ? std::move(transaction) : this->transaction();
        return reinterpret_cast<HKEY>(kv::platform::RegisterHandle(std::move(object)));
    }

    bool IsMachine() const { return hive_ && hive_->predefined == HKEY_LOCAL_MACHINE; }
    Store& store() { return store_; }
    Hive& hive() { return *hive_; }
    const std::shared_ptr<RegKey>& key() const { return key_; }
    REGSAM access() const { return access_; }
    const RegistryKeyObject* object() const { return object_.get(); }
    // The transaction the handle takes part in, or null.
    std::shared_ptr<RegTransaction> transaction() const { return object_ ? object_->transaction : nullptr; }

private:
    // Lets a fault replace the status of a call that has no key to take a path from.
    LSTATUS FaultOr(std::u16string_view path, LSTATUS status) {
        DWORD injected = 0;
        return store_.TakeFault(function_, path, injected) ? injected : status;
    }

    // store_ must stand before lock_: members are initialised in order of declaration, and lock_
    // is built from store_.mutex.
    Store& store_;
    std::unique_lock<std::mutex> lock_;
    Function function_;
    HKEY hkey_;
    bool writes_;
    Hive* hive_ = nullptr;
    std::shared_ptr<RegistryKeyObject> object_;
    std::shared_ptr<RegKey> key_;
    REGSAM access_ = 0;
};

// Follows `parts` down from `key`; the first missing key ends the walk. Returns how many parts were found.
size_t Walk(std::shared_ptr<RegKey>& key, const std::vector<std::u16string_view>& parts) {
    // `key` is both start and result: it is left on the last key found. For the parts A, B, C
    // where only A and B exist, it ends at B and the count is 2, from where RegCreateKeyExW adds
    // C; the other callers treat a count below parts.size() as not found.
    size_t found = 0;
    for (std::u16string_view part : parts) {
        std::shared_ptr<RegKey> next = key->FindSubkeyShared(part);
        if (!next) break;
        key = std::move(next);
        ++found;
    }
    return found;
}

// The size protocol of the query functions. Without cbData nothing is reported or copied; without
// data only the size is reported. For 10 stored bytes and *cbData 4, data stays untouched, *cbData
// becomes 10 and ERROR_MORE_DATA comes back.
LSTATUS CopySized(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD cbData) {
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (!cbData) return ERROR_SUCCESS;
    if (!data) {
        *cbData = size;
        return ERROR_SUCCESS;
    }
    if (*cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    if (size > 0) std::memcpy(data, bytes.data(), size);
    *cbData = size;
    return ERROR_SUCCESS;
}

// *cch counts the terminator on the way in but not on the way out: "Run" needs 4 and leaves 3.
// Unlike in CopySized, a buffer that is too small leaves *cch as it was, so the caller does not
// learn the needed length.
LSTATUS CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD cch) {
    if (*cch < name.size() + 1) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Unlinks the key from its parent, then marks it deleted so that handles still open on it get
// ERROR_KEY_DELETED. The caller must hold its own shared_ptr to the key, not pass a reference to
// the parent's entry, which RemoveSubkey drops. The parent reports a name change.
void DeleteSubtree(const std::shared_ptr<RegKey>& key, std::vector<RegChange>& changes) {
    if (auto parent = key->parent.lock()) {
        parent->RemoveSubkey(key.get());
        parent->lastWrite = Store::Now();
        changes.push_back(RegChange{parent, REG_NOTIFY_CHANGE_NAME});
    }
    kv::platform::reg::MarkDeleted(*key);
    changes.push_back(RegChange{key, 0});
}

// %NAME% from the environment; a name that is not set stays as it stands, as ExpandEnvironmentStrings does.
std::u16string ExpandFromEnvironment(std::u16string_view text) {
    // Each pass copies the text up to a '%' and then tries the name up to the next one. In
    // "50%A%HOME%" with A not set, "50" and "%A" are copied and the second '%' opens HOME, which
    // is replaced. A last '%' without a partner is copied with the rest, and an inserted value is
    // not expanded again.
    std::u16string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find(u'%', pos);
        size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
        if (close == std::u16string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        std::u16string_view name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(kv::text::ToUtf8(name).c_str());
        if (value) {
            out += kv::text::FromUtf8(value);
            pos = close + 1;
        } else {
            out += text.substr(open, close - open);
            pos = close;  // the closing '%' may open the next name
        }
    }
    return out;
}

// Reads little-endian UTF-16; an odd last byte is dropped and all trailing zeros go, however many
// are stored.
std::u16string TextOf(const std::vector<BYTE>& bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

// The reverse of TextOf, with one terminator added: "A" gives 41 00 00 00.
std::vector<BYTE> BytesOf(std::u16string_view text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// A type without a flag gives 0, which passes the caller's check only under RRF_RT_ANY.
DWORD TypeBit(DWORD type) {
    switch (type) {
        case REG_NONE: return RRF_RT_REG_NONE;
        case REG_SZ: return RRF_RT_REG_SZ;
        case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
        case REG_BINARY: return RRF_RT_REG_BINARY;
        case REG_DWORD: return RRF_RT_REG_DWORD;
        case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
        case REG_QWORD: return RRF_RT_REG_QWORD;
        default: return 0;
    }
}

// RegGetValueW's reading of one value: type check, expansion, terminators.
LSTATUS ShapeForGetValue(const RegValue& value, DWORD flags, DWORD& type, std::vector<BYTE>& bytes) {
    const DWORD mask = flags & RRF_RT_ANY;
    type = value.type;
    bytes = value.data;
    // Expansion comes before the type check, so an expanded text counts as REG_SZ and a caller
    // asking only for RRF_RT_REG_SZ gets it.
    if (type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
        bytes = BytesOf(ExpandFromEnvironment(TextOf(bytes)));
        type = REG_SZ;
    }
    const DWORD bit = TypeBit(type);
    if (mask != RRF_RT_ANY && (bit & mask) == 0) return ERROR_UNSUPPORTED_TYPE;
    // RRF_RT_DWORD and RRF_RT_QWORD also admit REG_BINARY, but only when its length fits the
    // number: 4 or 8 bytes.
    if (type == REG_BINARY && (mask == RRF_RT_DWORD || mask == RRF_RT_QWORD)) {
        if (bytes.size() != (mask == RRF_RT_DWORD ? 4u : 8u)) return ERROR_DATATYPE_MISMATCH;
    }
    if (type == REG_DWORD && mask != RRF_RT_ANY && bytes.size() != 4) return ERROR_DATATYPE_MISMATCH;
    if (type == REG_QWORD && mask != RRF_RT_ANY && bytes.size() != 8) return ERROR_DATATYPE_MISMATCH;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // The caller gets a terminated text even when the stored one lacks its terminator(s).
        if (bytes.size() % 2 != 0) bytes.push_back(0);
        const size_t needed = type == REG_MULTI_SZ ? 2 : 1;
        // Counts the zero units at the end, at most as many as the type needs, and adds the rest.
        // REG_SZ 41 00 has none and becomes 41 00 00 00; REG_MULTI_SZ 41 00 00 00 has one of two
        // and grows to six bytes.
        size_t zeros = 0;
        for (size_t i = bytes.size(); i >= 2 && zeros < needed; i -= 2) {
            if (bytes[i - 1] != 0 || bytes[i - 2] != 0) break;
            ++zeros;
        }
        for (; zeros < needed; ++zeros) {
            bytes.push_back(0);
            bytes.push_back(0);
        }
    }
    return ERROR_SUCCESS;
}

// Keeps a checked write in its transaction until the commit.
LSTATUS Hold(Call& call, RegTransaction& transaction, std::u16string_view name, bool remove, DWORD type,
             const BYTE* data, DWORD cbData) {
    // The tree stays unchanged until CommitTransaction, so the query functions do not see a held
    // write.
    if (transaction.state != RegTransaction::State::Active) return ERROR_TRANSACTION_NOT_ACTIVE;
    HeldWrite write;
    write.hive = &call.hive();
    write.key = call.key();
    write.name = std::u16string(name);
    write.remove = remove;
    write.type = type;
    if (!remove && cbData > 0) write.data.assign(data, data + cbData);
    // Tracks the transaction's own view of each value for RegDeleteValueW: true after a write,
    // false after a removal, the last one winning. Names are upper-cased because value names
    // ignore case. The raw key pointer stays valid because the write stored next holds the key,
    // and both containers are cleared together.
    transaction.present[{write.key.get(), kv::text::ToUpper(name)}] = !remove;
    transaction.writes.push_back(std::move(write));
    return ERROR_SUCCESS;
}

// Applies a committed transaction's writes to one hive and writes its file once. Nothing is applied
// when a key was deleted meanwhile or the hive cannot be written; a failed file write reads the tree
// back from the file. With the store's mutex held.
LSTATUS ApplyHeldWrites(Store& store, Hive& hive, const std::vector<HeldWrite>& writes) {
    if (LSTATUS fresh = store.Freshen(hive, hive.Persisted())) return fresh;
    if (hive.predefined == HKEY_LOCAL_MACHINE && store.machineAccess != MachineHiveAccess::ReadWrite)
        return ERROR_ACCESS_DENIED;
    if (hive.health == HiveHealth::Corrupt) return ERROR_REGISTRY_CORRUPT;
    if (hive.health == HiveHealth::Unreadable) return ERROR_REGISTRY_IO_FAILED;
    // Checked over all writes before any is applied, so a deleted key cannot leave the hive half
    // changed.
    for (const HeldWrite& write : writes)
        if (write.hive == &hive && write.key->deleted) return ERROR_KEY_DELETED;
    std::vector<RegChange> changes;
    const FILETIME now = Store::Now();
    for (const HeldWrite& write : writes) {
        // The list spans every hive of the transaction; this call takes just its own.
        if (write.hive != &hive) continue;
        RegKey& target = *write.key;
        RegValue* value = target.FindValue(write.name);
        if (write.remove) {
            if (value == nullptr) continue;  // already gone
            // values is contiguous, so the pointer from FindValue gives the position. The index
            // must be dropped since the values behind the erased one have moved.
            target.values.erase(target.values.begin() + (value - target.values.data()));
            target.InvalidateValueIndex();
        } else {
            if (value == nullptr) value = &target.AppendValue(write.name, write.type);
            value->type = write.type;
            value->data = write.data;
        }
        target.lastWrite = now;
        // Neighbouring writes to one key share a change entry: K1, K1, K2 give two, but K1, K2, K1
        // give three.
        if (changes.empty() || changes.back().key != write.key)
            changes.push_back(RegChange{write.key, REG_NOTIFY_CHANGE_LAST_SET});
    }
    const LSTATUS persisted = store.Persist(hive);
    if (persisted == ERROR_SUCCESS) store.Deliver(changes);
    return persisted;
}

}  // namespace

namespace {

// RegOpenKeyExW, and RegOpenKeyTransactedW with the transaction it joins (null: none but the one of
// `key` itself).
LSTATUS OpenKey(HKEY key, LPCWSTR subKey, REGSAM desired, PHKEY result, std::shared_ptr<RegTransaction> joined) {
    Call call(Function::RegOpenKeyExW, key, false);
    std::u16string_view below = View(subKey);
    if (LSTATUS status = call.Begin(below)) return status;
    // The state is guarded by the store's mutex, which the Call holds; that is why it is tested
    // here and not in RegOpenKeyTransactedW.
    if (joined && joined->state != RegTransaction::State::Active) return ERROR_TRANSACTION_NOT_ACTIVE;
    std::vector<std::u16string_view> parts;
    if (!kv::platform::reg::SplitKeyPath(below, parts)) return ERROR_BAD_PATHNAME;
    std::shared_ptr<RegKey> target = call.key();
    // A missing key is reported before access is judged, so it gives ERROR_FILE_NOT_FOUND even for
    // rights the hive would refuse.
    if (Walk(target, parts) != parts.size()) return ERROR_FILE_NOT_FOUND;
    REGSAM granted = 0;
    if (!call.Grant(desired, granted)) return ERROR_ACCESS_DENIED;
    *result = call.NewHandle(target, granted, std::move(joined));
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return OpenKey(key, subKey, desired, result, nullptr);
}

LSTATUS RegOpenKeyTransactedW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result,
                              HANDLE transaction, void* /*extendedParameter*/) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::shared_ptr<RegTransaction> joined = kv::platform::LookupHandleAs<RegTransaction>(transaction);
    if (!joined) return ERROR_INVALID_HANDLE;
    return OpenKey(key, subKey, desired, result, std::move(joined));
}

// With no subkey there is no new handle, so closing *result closes `key` as well.
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    if (View(subKey).empty()) {
        // As on Windows: no subkey gives back the very handle passed in.
        *result = key;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*className*/, DWORD /*options*/,
                        REGSAM desired, SECURITY_ATTRIBUTES* /*security*/, PHKEY result, LPDWORD disposition) {
    if (!result || !subKey) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Names, depth, rights and the state of the hive are all checked before the first AddSubkey,
    // so a call refused by these checks leaves no part of the path behind.
    Call call(Function::RegCreateKeyExW, key, true);
    std::u16string_view below = View(subKey);
    if (LSTATUS status = call.Begin(below)) return status;
    std::vector<std::u16string_view> parts;
    if (!kv::platform::reg::SplitKeyPath(below, parts)) return ERROR_BAD_PATHNAME;
    std::shared_ptr<RegKey> target = call.key();
    const size_t found = Walk(target, parts);
    REGSAM granted = 0;
    if (!call.Grant(desired, granted)) return ERROR_ACCESS_DENIED;
    // An existing key is only opened, so neither the right to create subkeys nor a writable hive
    // is needed.
    if (found == parts.size()) {
        *result = call.NewHandle(target, granted);
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    if (!(call.access() & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (call.transaction()) return ERROR_NOT_SUPPORTED;  // only value writes take part in a transaction
    for (size_t i = found; i < parts.size(); ++i) {
        if (!StorableName(parts[i], kMaxKeyNameChars)) return ERROR_INVALID_PARAMETER;
    }
    // Counts the missing levels: a target at depth 510 with 3 parts to add would reach 513 and is
    // refused.
    if (target->Depth() + static_cast<int>(parts.size() - found) > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = call.Writable()) return status;
    // Only the deepest key that already existed gets a name change, however many levels are added
    // below it.
    std::vector<RegChange> changes{RegChange{target, REG_NOTIFY_CHANGE_NAME}};
    target->lastWrite = Store::Now();
    for (size_t i = found; i < parts.size(); ++i) target = target->AddSubkey(parts[i]);
    if (LSTATUS status = call.Commit(changes)) return status;
    *result = call.NewHandle(target, granted);
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    if (View(subKey).empty()) return RegOpenKeyW(key, subKey, result);
    return RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, result,
                           nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
    {
        Store& store = Store::Instance();
        // This lock covers only the checks. Another thread may close the handle once it is
        // released, so the result of CloseRegisteredHandle has the last word.
        std::lock_guard<std::mutex> guard(store.mutex);
        if (store.HiveOf(key)) return ERROR_SUCCESS;  // predefined keys are never closed
        auto object = kv::platform::LookupHandleAs<RegistryKeyObject>(key);
        // Closing needs no rights and works on a deleted key; only a handle that is not a key fails.
        DWORD injected = 0;
        if (store.TakeFault(Function::RegCloseKey, object ? object->key->FullPath() : std::u16string(), injected)) {
            return injected;
        }
        if (!object) return ERROR_INVALID_HANDLE;
    }
    // Outside the store's mutex: the key object's Close takes it to drop the key's notifications.
    return kv::platform::CloseRegisteredHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) {
    Call call(Function::RegQueryValueExW, key, false);
    if (LSTATUS status = call.Begin()) return status;
    if (reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
    if (!(call.access() & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    const RegValue* value = call.key()->FindValue(View(valueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set even when the buffer turns out too small, so a caller can learn type and size in one
    // call with data null.
    if (type) *type = value->type;
    return CopySized(value->data, data, cbData);
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, LPVOID data,
                     LPDWORD cbData) {
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    const DWORD mask = flags & RRF_RT_ANY;
    if (mask == 0) return ERROR_INVALID_PARAMETER;
    // Windows refuses to hand out an unexpanded text unless the caller says it wants one.
    if ((mask & RRF_RT_REG_EXPAND_SZ) && mask != RRF_RT_ANY && !(flags & RRF_NOEXPAND)) return ERROR_INVALID_PARAMETER;
    // Saved because CopySized overwrites *cbData with the needed size. With room for 4 bytes and a
    // value of 10, clearing *cbData bytes on failure would run past the buffer; clearing `room`
    // clears 4.
    const DWORD room = cbData ? *cbData : 0;
    LSTATUS status = ERROR_SUCCESS;
    {
        Call call(Function::RegGetValueW, key, false);
        std::u16string_view below = View(subKey);
        status = call.Begin(below);
        // May be null when Begin failed; each use below depends on status.
        std::shared_ptr<RegKey> target = call.key();
        std::vector<std::u16string_view> parts;
        if (status == ERROR_SUCCESS && !kv::platform::reg::SplitKeyPath(below, parts)) status = ERROR_BAD_PATHNAME;
        if (status == ERROR_SUCCESS) {
            if (parts.empty()) {
                if (!(call.access() & KEY_QUERY_VALUE)) status = ERROR_ACCESS_DENIED;
            } else if (Walk(target, parts) != parts.size()) {
                status = ERROR_FILE_NOT_FOUND;
            }
        }
        const RegValue* value = status == ERROR_SUCCESS ? target->FindValue(View(valueName)) : nullptr;
        if (status == ERROR_SUCCESS && !value) status = ERROR_FILE_NOT_FOUND;
        if (status == ERROR_SUCCESS) {
            DWORD shapedType = 0;
            std::vector<BYTE> bytes;
            status = ShapeForGetValue(*value, flags, shapedType, bytes);
            if (status == ERROR_SUCCESS) {
                if (type) *type = shapedType;
                status = CopySized(bytes, static_cast<LPBYTE>(data), cbData);
            }
        }
    }
    if (status != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data && room > 0) std::memset(data, 0, room);
    return status;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD cbData) {
    Call call(Function::RegSetValueExW, key, true);
    if (LSTATUS status = call.Begin()) return status;
    if (!(call.access() & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!data && cbData > 0) return ERROR_NOACCESS;
    std::u16string_view name = View(valueName);
    if (cbData > REG_MAX_VALUE_DATA || !StorableName(name, kMaxValueNameChars)) return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = call.Writable()) return status;
    // The same checks as for a direct write come first, so a held write does not fail later for a
    // bad name or size.
    if (const auto transaction = call.transaction()) return Hold(call, *transaction, name, false, type, data, cbData);
    RegKey& target = *call.key();
    RegValue* value = target.FindValue(name);
    // The pointer goes into the key's vector of values, so it is used at once and not across
    // another change to them.
    if (!value) value = &target.AppendValue(std::u16string(name), type);
    value->type = type;
    value->data.assign(data, data + cbData);
    target.lastWrite = Store::Now();
    return call.Commit({RegChange{call.key(), REG_NOTIFY_CHANGE_LAST_SET}});
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    Call call(Function::RegDeleteValueW, key, true);
    if (LSTATUS status = call.Begin()) return status;
    if (!(call.access() & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    RegKey& target = *call.key();
    RegValue* value = target.FindValue(View(valueName));
    if (const auto transaction = call.transaction()) {
        // As the transaction will leave it: a value it wrote or removed counts as such.
        auto held = transaction->present.find({call.key().get(), kv::text::ToUpper(View(valueName))});
        // A value held as written can be deleted though the tree lacks it, and one held as removed
        // is not found though the tree still has it. Without an entry the tree decides.
        if (held != transaction->present.end() ? !held->second : value == nullptr) return ERROR_FILE_NOT_FOUND;
        if (LSTATUS status = call.Writable()) return status;
        return Hold(call, *transaction, View(valueName), true, REG_NONE, nullptr, 0);
    }
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (LSTATUS status = call.Writable()) return status;
    target.values.erase(target.values.begin() + (value - target.values.data()));
    target.InvalidateValueIndex();
    target.lastWrite = Store::Now();
    return call.Commit({RegChange{call.key(), REG_NOTIFY_CHANGE_LAST_SET}});
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Call call(Function::RegDeleteKeyW, key, true);
    std::u16string_view below = View(subKey);
    if (LSTATUS status = call.Begin(below)) return status;
    std::vector<std::u16string_view> parts;
    if (!kv::platform::reg::SplitKeyPath(below, parts)) return ERROR_BAD_PATHNAME;
    std::shared_ptr<RegKey> target = call.key();
    if (Walk(target, parts) != parts.size()) return ERROR_FILE_NOT_FOUND;
    // An empty path leaves target on `key` itself, so this also covers predefined keys passed with
    // an empty subkey.
    if (target == call.hive().root) return ERROR_ACCESS_DENIED;  // a hive cannot be deleted
    if (call.transaction()) return ERROR_NOT_SUPPORTED;
    if (LSTATUS status = call.Writable()) return status;
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;  // RegDeleteKeyW never deletes a tree
    std::vector<RegChange> changes;
    DeleteSubtree(target, changes);
    return call.Commit(changes);
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM /*desired: one view only*/, DWORD /*reserved*/) {
    return RegDeleteKeyW(key, subKey);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    Call call(Function::RegDeleteTreeW, key, true);
    std::u16string_view below = View(subKey);
    if (LSTATUS status = call.Begin(below)) return status;
    // Emptying the key in place also removes its own values, which takes KEY_SET_VALUE; deleting a
    // subkey does not ask for it.
    REGSAM needed = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (below.empty() ? KEY_SET_VALUE : 0);
    if ((call.access() & needed) != needed) return ERROR_ACCESS_DENIED;
    std::vector<std::u16string_view> parts;
    if (!kv::platform::reg::SplitKeyPath(below, parts)) return ERROR_BAD_PATHNAME;
    std::shared_ptr<RegKey> target = call.key();
    if (Walk(target, parts) != parts.size()) return ERROR_FILE_NOT_FOUND;
    if (call.transaction()) return ERROR_NOT_SUPPORTED;
    if (LSTATUS status = call.Writable()) return status;
    std::vector<RegChange> changes;
    if (parts.empty()) {
        // The key itself stays; its values and subkeys go.
        DWORD kind = 0;
        if (!target->values.empty()) kind |= REG_NOTIFY_CHANGE_LAST_SET;
        if (!target->subkeys.empty()) kind |= REG_NOTIFY_CHANGE_NAME;
        // Marked before the list lets go of them, so that handles open on a child report
        // ERROR_KEY_DELETED.
        for (auto& child : target->subkeys) {
            kv::platform::reg::MarkDeleted(*child);
            changes.push_back(RegChange{child, 0});
        }
        target->subkeys.clear();
        target->values.clear();
        target->InvalidateValueIndex();
        target->lastWrite = Store::Now();
        // A key that was already empty raises no notification, but its write time still moves.
        if (kind) changes.push_back(RegChange{target, kind});
    } else {
        DeleteSubtree(target, changes);
    }
    return call.Commit(changes);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR className,
                      LPDWORD cchClassName, FILETIME* lastWriteTime) {
    Call call(Function::RegEnumKeyExW, key, false);
    if (LSTATUS status = call.Begin()) return status;
    if (!name || !cchName || reserved || (className && !cchClassName)) return ERROR_INVALID_PARAMETER;
    if (!(call.access() & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    const auto& subkeys = call.key()->subkeys;
    // Indexes are positions in the list as it is now, so keys added or deleted between two calls
    // can shift what an index means.
    if (index >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const RegKey& sub = *subkeys[index];
    // Checked before CopyName, so a call that fails on the class buffer has written nothing.
    if (className && *cchClassName < 1) return ERROR_MORE_DATA;
    if (LSTATUS status = CopyName(sub.name, name, cchName)) return status;
    if (className) className[0] = 0;  // keys have no class here
    if (cchClassName) *cchClassName = 0;
    if (lastWriteTime) *lastWriteTime = sub.lastWrite;
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD cbData) {
    Call call(Function::RegEnumValueW, key, false);
    if (LSTATUS status = call.Begin()) return status;
    if (!valueName || !cchValueName || reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
    if (!(call.access() & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    const auto& values = call.key()->values;
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = values[index];
    // A name buffer that is too small ends the call with nothing written. Name and type are filled
    // before the data, so ERROR_MORE_DATA from CopySized leaves them set.
    if (LSTATUS status = CopyName(value.name, valueName, cchValueName)) return status;
    if (type) *type = value.type;
    return CopySized(value.data, data, cbData);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD cchClassName, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor, FILETIME* lastWriteTime) {
    Call call(Function::RegQueryInfoKeyW, key, false);
    if (LSTATUS status = call.Begin()) return status;
    if (reserved || (className && !cchClassName)) return ERROR_INVALID_PARAMETER;
    if (!(call.access() & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (className && *cchClassName < 1) return ERROR_MORE_DATA;
    const RegKey& target = *call.key();
    if (className) className[0] = 0;
    if (cchClassName) *cchClassName = 0;
    // Name lengths are in UTF-16 units without the terminator, data in bytes. A longest subkey
    // name of 3 needs a buffer of 4 in RegEnumKeyExW.
    DWORD longestSubKey = 0, longestName = 0, largestData = 0;
    for (const auto& sub : target.subkeys) longestSubKey = std::max<DWORD>(longestSubKey, static_cast<DWORD>(sub->name.size()));
    for (const RegValue& v : target.values) {
        longestName = std::max<DWORD>(longestName, static_cast<DWORD>(v.name.size()));
        largestData = std::max<DWORD>(largestData, static_cast<DWORD>(v.data.size()));
    }
    if (subKeys) *subKeys = static_cast<DWORD>(target.subkeys.size());
    if (maxSubKeyLen) *maxSubKeyLen = longestSubKey;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(target.values.size());
    if (maxValueNameLen) *maxValueNameLen = longestName;
    if (maxValueLen) *maxValueLen = largestData;
    if (cbSecurityDescriptor) *cbSecurityDescriptor = 0;  // keys carry no security descriptor here
    if (lastWriteTime) *lastWriteTime = target.lastWrite;
    return ERROR_SUCCESS;
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD notifyFilter, HANDLE event, BOOL asynchronous) {
    if (notifyFilter == 0 || (notifyFilter & ~REG_LEGAL_CHANGE_FILTER) != 0) return ERROR_INVALID_PARAMETER;
    if (asynchronous && !event) return ERROR_INVALID_PARAMETER;
    // For a synchronous call the wait happens after the Call's scope ends: the mutex would
    // otherwise keep out the very change being waited for.
    HANDLE ownEvent = nullptr;
    {
        Call call(Function::RegNotifyChangeKeyValue, key, false);
        if (LSTATUS status = call.Begin()) return status;
        if (!(call.access() & KEY_NOTIFY)) return ERROR_ACCESS_DENIED;
        if (!asynchronous) {
            // The event stays set once signalled, so a change that arrives between arming and
            // waiting is not missed.
            ownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!ownEvent) return ERROR_NOT_ENOUGH_MEMORY;
        }
        kv::platform::reg::PendingNotification armed;
        // Null for a predefined key, which has no handle object. For others it ties the request to
        // the handle, whose closing drops it.
        armed.owner = call.object();
        armed.key = call.key();
        armed.hive = &call.hive();
        armed.subtree = watchSubtree != FALSE;
        armed.filter = notifyFilter;
        armed.event = asynchronous ? event : ownEvent;
        call.store().Arm(std::move(armed));
    }
    if (ownEvent) {
        WaitForSingleObject(ownEvent, INFINITE);
        CloseHandle(ownEvent);
    }
    return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY key) {
    Call call(Function::RegFlushKey, key, false);
    // Writing calls store the hive in Commit before they return, so nothing is left to flush;
    // Begin still checks the key and takes faults.
    return call.Begin();
}

// ---- transactions ----

bool kv::platform::reg::RegTransaction::Close() {
    std::lock_guard<std::mutex> guard(Store::Instance().mutex);
    // Closing an active transaction rolls it back; a committed or rolled back state is kept, so
    // another holder of the object sees the real outcome. The store's mutex is taken here, so this
    // must not run inside a Call.
    if (state == State::Active) state = State::RolledBack;
    writes.clear();
    present.clear();
    return true;
}

HANDLE CreateTransaction(SECURITY_ATTRIBUTES* /*transactionAttributes*/, GUID* /*uow*/, DWORD /*createOptions*/,
                         DWORD /*isolationLevel*/, DWORD /*isolationFlags*/, DWORD /*timeout*/, LPWSTR /*description*/) {
    HANDLE handle = kv::platform::RegisterHandle(std::make_shared<RegTransaction>());
    // Failure is INVALID_HANDLE_VALUE, not null, as Windows defines it for this function.
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

BOOL CommitTransaction(HANDLE handle) {
    std::shared_ptr<RegTransaction> transaction = kv::platform::LookupHandleAs<RegTransaction>(handle);
    if (!transaction) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Store& store = Store::Instance();
    LSTATUS status = ERROR_SUCCESS;
    std::vector<HANDLE> events;
    {
        std::lock_guard<std::mutex> guard(store.mutex);
        if (transaction->state != RegTransaction::State::Active) {
            status = ERROR_TRANSACTION_NOT_ACTIVE;
        } else {
            // Set before the writes are applied, so a commit that fails cannot be tried again or
            // rolled back. The writes move to a local list, which keeps their keys alive until
            // they have been applied.
            transaction->state = RegTransaction::State::Committed;
            std::vector<HeldWrite> writes;
            writes.swap(transaction->writes);
            transaction->present.clear();
            std::vector<Hive*> hives;  // in the order each was first written
            for (const HeldWrite& write : writes)
                if (std::find(hives.begin(), hives.end(), write.hive) == hives.end()) hives.push_back(write.hive);
            // Each hive is written on its own: a failure in one does not hold back the next, and
            // the first error is the one returned. The file lock is released per hive, before the
            // next Freshen.
            for (Hive* hive : hives) {
                const LSTATUS applied = ApplyHeldWrites(store, *hive, writes);
                store.ReleaseFileLock();
                if (status == ERROR_SUCCESS) status = applied;
            }
            events = store.TakeSignals();
        }
    }
    // Outside the mutex, for the same reason as in ~Call.
    for (HANDLE e : events) SetEvent(e);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

BOOL RollbackTransaction(HANDLE handle) {
    std::shared_ptr<RegTransaction> transaction = kv::platform::LookupHandleAs<RegTransaction>(handle);
    if (!transaction) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(Store::Instance().mutex);
    if (transaction->state != RegTransaction::State::Active) {
        SetLastError(ERROR_TRANSACTION_NOT_ACTIVE);
        return FALSE;
    }
    transaction->state = RegTransaction::State::RolledBack;
    // Held writes were never put into the tree, so dropping them is the whole rollback.
    transaction->writes.clear();
    transaction->present.clear();
    return TRUE;
}
