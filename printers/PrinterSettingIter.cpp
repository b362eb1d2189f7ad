/*
 * Keeps the saved printer list in the registry, in the user or the machine hive, as a group of
 * values per printer whose names end in the printer ID. Reading enumerates the key: GetCurrent
 * searches from the shared index for the next name value and gathers its sibling values into a
 * record. Every access goes through OpenSettingsKey, which picks the hive and reopens the key when
 * more rights are needed. List saves and resets collect their writes in one transaction that takes
 * effect at Commit, and comparisons read the committed state through the ordinary key.
 */
#include "printers/PrinterSettingIter.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "foundation/DebugLog.h"
#include "foundation/RegValue.h"
#include "platform/format.h"
#include "platform/kernel.h"
#include "platform/ktm.h"
#include "platform/registry.h"

namespace {

constexpr REGSAM kReadAccess = 0x20019;   // KEY_READ
constexpr REGSAM kWriteAccess = 0x2001F;  // KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY
// The length of each per-printer prefix (PName_, PType_, PPort_, PUsed_, PCaps_). HasPrefix
// compares exactly this many characters and GetCurrent cuts the ID off here, so a prefix of
// another length would never match.
constexpr size_t kPrefixLength = 6;

bool HasPrefix(const std::u16string& name, std::u16string_view prefix) {
    return name.size() >= kPrefixLength && std::u16string_view(name).substr(0, kPrefixLength) == prefix;
}

// The ID is printed signed, in the form ParseId reads back: 7 gives "PName_7" and -3 gives
// "PName_-3".
std::u16string ValueName(const WCHAR* prefix, LONG printerId) { return kv::fmt::FormatW(u"%s%i", prefix, printerId); }

// The loaded text of a REG_SZ value up to its terminator, or nothing.
bool LoadText(HKEY key, const std::u16string& name, std::u16string* out) {
    CKvRegValue value(key, name.c_str());
    if (!value.Load() || value.GetType() != REG_SZ || value.GetString() == nullptr) return false;
    const WCHAR* text = value.GetString();
    // Registry text need not carry a terminator, so the search is bounded by the stored size: 10
    // bytes allow at most 5 characters.
    const size_t maxChars = value.GetDataSize() / sizeof(WCHAR);
    *out = std::u16string(text, std::find(text, text + maxChars, u'\0'));
    return true;
}

// A signed decimal number as the C run time reads it: optional sign, digits, stop at anything else.
// Numbers beyond the 32-bit range are held at its ends, which no valid printer ID reaches.
LONG ParseId(std::u16string_view text) {
    // "12abc" gives 12; an empty text or one without leading digits gives 0.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        // Held inside the loop so that a long row of digits cannot overflow the 64-bit sum. The
        // limit is one above INT_MAX so that "-2147483648" comes out exactly; the final clamp
        // brings a positive 2147483648 down to 2147483647.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    return static_cast<LONG>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The writes of one save as one registry transaction: all of them reach the hive or none, and the
// hive's file is written once, not once per value (a list of thousands of printers is thousands of
// values). Without a transaction the writes go to the key one by one.
class CSettingsTransaction {
public:
    // Both steps may fail without an error to the caller: with no transaction, or no key opened in
    // it, m_key stays null and Key() hands out the ordinary key.
    explicit CSettingsTransaction(HKEY key) : m_direct(key) {
        m_transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
        // This call reports failure with INVALID_HANDLE_VALUE, not null; it is turned into null so
        // the destructor has one value to test.
        if (m_transaction == INVALID_HANDLE_VALUE) {
            m_transaction = nullptr;
            return;
        }
        if (RegOpenKeyTransactedW(key, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &m_key, m_transaction, nullptr) !=
            ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~CSettingsTransaction() {
        if (m_key != nullptr) RegCloseKey(m_key);
        if (m_transaction != nullptr) CloseHandle(m_transaction);  // without a commit: nothing written
    }
    CSettingsTransaction(const CSettingsTransaction&) = delete;
    CSettingsTransaction& operator=(const CSettingsTransaction&) = delete;

    // Where the writes go.
    HKEY Key() const { return m_key != nullptr ? m_key : m_direct; }
    // With direct writes there is nothing left to do, as each has already reached the key.
    // Otherwise this is the step that makes the batch visible; leaving the scope without it
    // discards the batch.
    bool Commit() {
        if (m_key == nullptr) return true;
        if (CommitTransaction(m_transaction)) return true;
        KV_LOG(1, u"..\\PrinterSettingIter:80 [CSettingsTransaction::Commit] ",
               u"Writing the saved printer list failed with error %u.", GetLastError());
        return false;
    }

private:
    // Borrowed from the caller and not closed here, so the iterator must not reopen its key while
    // a batch is alive.
    HKEY m_direct;
    HANDLE m_transaction = nullptr;
    // Null means direct writes, even if a transaction was created.
    HKEY m_key = nullptr;
};

}  // namespace

CPrinterSettingIter::CPrinterSettingIter() : m_key(HKEY_CURRENT_USER, kSettingsKeyPath) {
    KV_LOG(8, u"..\\PrinterSettingIter:54 [CPrinterSettingIter::CPrinterSettingIter] ",
           u"Initializing printer setting iterator ...");
}

// A key that is already open is kept with whatever rights it has; a new one is opened for reading
// only.
bool CPrinterSettingIter::Initialize() { return IsInitialized() || OpenSettingsKey(false, false); }

bool CPrinterSettingIter::IsInitialized() const {
    const HKEY key = m_key.GetHandle();
    return key != nullptr && key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
}

// An explicit choice in m_useUserHive wins over the configuration; with neither, the user hive is
// used.
bool CPrinterSettingIter::UseUserHive() const {
    if (m_useUserHive) return *m_useUserHive;
    const CFullConfiguration* configuration = kv::config::GetAppConfiguration();
    return configuration == nullptr || configuration->GetFull(&FullConfigurationOnlyValues::HKCUPreference) != 0;
}

// Makes sure the key is open with at least the wanted rights. A preference for the user hive tries
// it first and falls back to the machine hive, a preference for the machine hive does the reverse,
// and a forced user hive has no fallback.
bool CPrinterSettingIter::OpenSettingsKey(bool write, bool forceUserHive) {
    const REGSAM access = write ? kWriteAccess : kReadAccess;
    // Drops whatever key was held, which may be one in the machine hive, so the reuse test below
    // cannot accept it.
    if (forceUserHive) m_key = CKvRegKey(HKEY_CURRENT_USER, kSettingsKeyPath);
    const bool userHive = forceUserHive || UseUserHive();
    // All wanted bits must be present: a key opened for reading has 0x20019, which does not cover
    // 0x2001F, so a write request reopens it, while a key opened for writing also serves reads.
    if (IsInitialized() && (m_key.GetAccess() & access) == access) return true;
    bool opened = false;
    if (!userHive) opened = m_key.Open(FALSE, access, HKEY_LOCAL_MACHINE, kSettingsKeyPath);
    if (!opened) opened = m_key.Open(TRUE, access, HKEY_CURRENT_USER, kSettingsKeyPath);
    if (!opened && !forceUserHive) opened = m_key.Open(FALSE, access, HKEY_LOCAL_MACHINE, kSettingsKeyPath);
    if (!opened) return false;
    CKvRegValue mask(m_key.GetHandle(), u"PrintersMask");
    // Read at each fresh open, for GetCurrent to use on names that carry no enabled flag of their
    // own. A value of another type counts as 0.
    if (mask.Load()) m_printersMask = mask.GetType() == REG_DWORD ? mask.GetDword() : 0;
    return true;
}

// Fills the record from the first name value at or after m_index and leaves the index on that
// value, so the index must be advanced before the next call. False means no further name, and the
// record is then untouched.
bool CPrinterSettingIter::GetCurrent(CPrinterInfo* record) {
    if (record == nullptr || !IsInitialized()) return false;
    if (m_index == 0) m_nameCounter = 0;
    const HKEY key = m_key.GetHandle();
    CKvRegValue value(key, nullptr);
    for (;; ++m_index) {
        if (!value.EnumValue(m_index)) return false;
        // Other values live in the same key, so an enumeration index is not a position in the
        // printer list.
        if (value.GetName().empty() || value.GetDataSize() == 0 || value.GetType() != REG_SZ ||
            value.GetString() == nullptr || !HasPrefix(value.GetName(), u"PName_"))
            continue;
        break;
    }
    const WCHAR* data = value.GetString();
    const std::u16string text(data, std::find(data, data + value.GetDataSize() / sizeof(WCHAR), u'\0'));
    // The text ends in ",1" or ",0" after at least one character of name. Only the last comma is
    // looked at, so "A,B,0" gives the name "A,B", disabled.
    if (text.size() >= 3 && text[text.size() - 2] == u',') {
        record->m_enabled = text.back() == u'1' ? 1 : 0;
        record->m_name = text.substr(0, text.size() - 2);
    } else {
        // A name without the flag takes its bit from the mask by its place in the enumeration; the
        // remainder keeps the shift below 32, so the 35th name (counter 34) uses bit 2.
        record->m_enabled = (m_printersMask >> (m_nameCounter % 32)) & 1;
        record->m_name = text;
    }
    // Counted for both forms, because the bit position depends on all names seen before.
    ++m_nameCounter;
    const std::u16string& name = value.GetName();
    // The sibling values are looked up with this text and not with the parsed number, so
    // "PName_007" finds "PType_007" although its ID is 7.
    const std::u16string suffix = name.substr(kPrefixLength);
    record->m_printerId = ParseId(suffix);

    std::u16string type;
    if (LoadText(key, u"PType_" + suffix, &type) && !type.empty()) {
        // Split at the first comma: "A,B,C" gives class "A" and driver "B,C". Without a comma the
        // whole text is the class.
        const size_t comma = type.find(u',');
        record->m_class = type.substr(0, comma);
        record->m_driver = comma == std::u16string::npos ? std::u16string() : type.substr(comma + 1);
    } else {
        record->m_class.clear();
        record->m_driver.clear();
    }
    // Missing values are cleared, not skipped, so a record reused across calls keeps nothing of
    // the previous printer.
    if (!LoadText(key, u"PPort_" + suffix, &record->m_port)) record->m_port.clear();
    CKvRegValue used(key, (u"PUsed_" + suffix).c_str());
    record->m_lastUse = used.Load() && used.GetType() == REG_DWORD ? used.GetDword() : 0;
    return true;
}

// 0 is the answer for a missing key, a missing value and a stored 0 alike.
DWORD CPrinterSettingIter::GetPersistentRevision() {
    if (!OpenSettingsKey(false, false)) return 0;
    CKvRegValue revision(m_key.GetHandle(), u"PrinterRevision");
    return revision.Load() && revision.GetType() == REG_DWORD ? revision.GetDword() : 0;
}

bool CPrinterSettingIter::SetPersistentRevision(DWORD revision) {
    if (!OpenSettingsKey(true, false)) return false;
    return CKvRegValue(m_key.GetHandle(), u"PrinterRevision").SaveDword(revision) != FALSE;
}

// Looks up by the ID already in the record. The class is overwritten, the driver is filled only
// where it was empty, and of the name value only the enabled flag is taken. True means at least
// one of the two values was found.
bool CPrinterSettingIter::LoadPrinterSettings(CPrinterInfo* record) {
    if (record == nullptr || !OpenSettingsKey(true, false)) return false;
    const HKEY key = m_key.GetHandle();
    bool any = false;
    std::u16string text;
    if (LoadText(key, ValueName(u"PName_", record->m_printerId), &text)) {
        any = true;
        // A stored name without the flag leaves the caller's m_enabled alone; the mask is not
        // consulted here.
        if (text.size() >= 3 && text[text.size() - 2] == u',') record->m_enabled = text.back() == u'1' ? 1 : 0;
    }
    if (LoadText(key, ValueName(u"PType_", record->m_printerId), &text)) {
        any = true;
        const size_t comma = text.find(u',');
        record->m_class = text.substr(0, comma);
        if (record->m_driver.empty())
            record->m_driver = comma == std::u16string::npos ? std::u16string() : text.substr(comma + 1);
    }
    return any;
}

// Compares against m_key but writes to target, which may belong to an open transaction. The caller
// must have opened the key for writing.
bool CPrinterSettingIter::WritePrinterValues(HKEY target, const CPrinterInfo* record, bool onlyChanged) {
    const HKEY committed = m_key.GetHandle();
    const std::u16string nameValue = ValueName(u"PName_", record->m_printerId);
    const std::u16string typeValue = ValueName(u"PType_", record->m_printerId);
    const std::u16string name = kv::fmt::FormatW(u"%s,%i", record->m_name, record->m_enabled ? 1 : 0);
    const std::u16string type = kv::fmt::FormatW(u"%s,%s", record->m_class, record->m_driver);
    // A value that already holds its text is left alone: a start that finds the list unchanged
    // writes nothing.
    std::u16string stored;
    // The save is reached only if everything is to be written, or the stored text is missing or
    // different.
    if (!(onlyChanged && LoadText(committed, nameValue, &stored) && stored == name) &&
        !CKvRegValue(target, nameValue.c_str()).SaveString(name.c_str()))
        return false;
    if (!(onlyChanged && LoadText(committed, typeValue, &stored) && stored == type) &&
        !CKvRegValue(target, typeValue.c_str()).SaveString(type.c_str()))
        return false;
    // The time of use is kept only while printer IDs are cached, and a failed write of it does not
    // fail the save.
    if (m_cachePrinterIds) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const std::u16string usedValue = ValueName(u"PUsed_", record->m_printerId);
        CKvRegValue used(committed, usedValue.c_str());
        // Only the high half of the file time is stored. It moves on once per 2^32 units of 100
        // ns, about 429 seconds, so saves within one such step find the value equal and write
        // nothing.
        if (!(onlyChanged && used.Load() && used.GetType() == REG_DWORD && used.GetDword() == now.dwHighDateTime))
            CKvRegValue(target, usedValue.c_str()).SaveDword(now.dwHighDateTime);
    }
    return true;
}

bool CPrinterSettingIter::SavePrinter(const CPrinterInfo* record) {
    if (record == nullptr || !OpenSettingsKey(true, false)) return false;
    return WritePrinterValues(m_key.GetHandle(), record, false);
}

// Adds and updates but deletes nothing. Null and virtual records are skipped, and an empty list
// succeeds without opening the key.
bool CPrinterSettingIter::SavePrinterList(const std::vector<const CPrinterInfo*>& records) {
    if (records.empty()) return true;
    if (!OpenSettingsKey(true, false)) return false;
    CSettingsTransaction batch(m_key.GetHandle());
    for (const CPrinterInfo* record : records) {
        if (record == nullptr || record->m_virtual) continue;
        if (!WritePrinterValues(batch.Key(), record, true)) return false;  // nothing of this save is kept
    }
    return batch.Commit();
}

// A value is listed only if both its prefix and its type fit. PCaps_ values are not among them, so
// stored capabilities outlive a reset or a replacement of the list.
std::vector<std::u16string> CPrinterSettingIter::CollectListValueNames(
    const std::unordered_set<std::u16string>& keep) const {
    std::vector<std::u16string> names;
    const HKEY key = m_key.GetHandle();
    CKvRegValue value(key, nullptr);
    for (DWORD i = 0; value.EnumValue(i); ++i) {
        const std::u16string& name = value.GetName();
        const DWORD type = value.GetType();
        const bool listText = type == REG_SZ && (HasPrefix(name, u"PName_") || HasPrefix(name, u"PType_") ||
                                                 HasPrefix(name, u"PPort_"));
        const bool listNumber = type == REG_DWORD && HasPrefix(name, u"PUsed_");
        if ((listText || listNumber) && keep.count(name) == 0) names.push_back(name);
    }
    return names;
}

void CPrinterSettingIter::ResetAllPrinters(bool forceUserHive) {
    if (m_cachePrinterIds) {
        KV_LOG(8, u"..\\PrinterSettingIter:201 [CPrinterSettingIter::ResetAllPrinters] ",
               u"CachePrinterIDs active - skipping deletion of old printer ID list ");
        return;
    }
    if (!OpenSettingsKey(true, forceUserHive)) return;
    // Names first, deletions after: deleting while enumerating would shift the indices.
    CSettingsTransaction batch(m_key.GetHandle());
    for (const std::u16string& name : CollectListValueNames({})) RegDeleteValueW(batch.Key(), name.c_str());
    batch.Commit();
    // The deletions have shifted the enumeration, so the next reading has to start over; at index
    // 0 GetCurrent also restarts its name count.
    m_index = 0;
}

// Writes the given records and removes the leftovers in one commit. An empty list therefore
// deletes the stored one, unless printer IDs are cached.
bool CPrinterSettingIter::ReplacePrinterList(const std::vector<const CPrinterInfo*>& records) {
    if (!OpenSettingsKey(true, false)) return false;
    // What the written records own stays; everything else a reset would delete goes. Read before any
    // write, and all of it one transaction: a save that fails midway leaves the old list as it was.
    std::unordered_set<std::u16string> keep;
    for (const CPrinterInfo* record : records) {
        if (record == nullptr || record->m_virtual) continue;
        // Only name and type values are protected. With 7 in the records and 7 and 9 stored,
        // PName_9 and PType_9 go, and so do any PPort_ and PUsed_ values, including those of 7.
        keep.insert(ValueName(u"PName_", record->m_printerId));
        keep.insert(ValueName(u"PType_", record->m_printerId));
    }
    // Stale entries keep their IDs reserved for their names while printer IDs are cached.
    const std::vector<std::u16string> stale =
        m_cachePrinterIds ? std::vector<std::u16string>() : CollectListValueNames(keep);
    CSettingsTransaction batch(m_key.GetHandle());
    for (const CPrinterInfo* record : records) {
        if (record == nullptr || record->m_virtual) continue;
        if (!WritePrinterValues(batch.Key(), record, true)) return false;
    }
    for (const std::u16string& name : stale) RegDeleteValueW(batch.Key(), name.c_str());
    m_index = 0;
    return batch.Commit();
}

// All five deletions are attempted, whatever the earlier ones returned. Only name and type decide
// the result, since the other three values may not exist for a printer.
bool CPrinterSettingIter::DeletePrinter(LONG printerId) {
    if (!OpenSettingsKey(true, false)) return false;
    const bool name = m_key.DeleteValue(ValueName(u"PName_", printerId).c_str()) != FALSE;
    const bool type = m_key.DeleteValue(ValueName(u"PType_", printerId).c_str()) != FALSE;
    m_key.DeleteValue(ValueName(u"PPort_", printerId).c_str());
    m_key.DeleteValue(ValueName(u"PUsed_", printerId).c_str());
    m_key.DeleteValue(ValueName(u"PCaps_", printerId).c_str());
    return name && type;
}

// False covers a missing value as well as a key that cannot be opened, and leaves the output
// unchanged.
bool CPrinterSettingIter::GetPrinterCaps(LONG printerId, std::u16string* out) {
    if (out == nullptr || !OpenSettingsKey(true, false)) return false;
    return LoadText(m_key.GetHandle(), ValueName(u"PCaps_", printerId), out);
}

bool CPrinterSettingIter::SetPrinterCaps(LONG printerId, const std::u16string& caps) {
    if (!OpenSettingsKey(true, false)) return false;
    return CKvRegValue(m_key.GetHandle(), ValueName(u"PCaps_", printerId).c_str()).SaveString(caps.c_str()) != FALSE;
}
