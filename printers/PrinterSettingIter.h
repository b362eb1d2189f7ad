#pragma once
// The printer list as saved in the registry, per printer ID, under "SOFTWARE\Kelvane\Client" of the
// user (or machine) hive: PName_<id> "name,1|0", PType_<id> "class,driver", PPort_<id>, PUsed_<id>
// (high 32 bits of the UTC file time of the last save with ID caching), PCaps_<id>, with the list's
// PrinterRevision and the older PrintersMask. The same key holds the configuration, so every scan
// skips values it does not know. Built for one operation and dropped; one thread at a time.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/RegKey.h"
#include "printers/BaseIter.h"
#include "printers/PrinterInfo.h"

class CPrinterSettingIter : public CBaseIter<CPrinterInfo> {
public:
    static constexpr const WCHAR* kSettingsKeyPath = u"SOFTWARE\\Kelvane\\Client";

    CPrinterSettingIter();
    CPrinterSettingIter(const CPrinterSettingIter&) = delete;
    CPrinterSettingIter& operator=(const CPrinterSettingIter&) = delete;
    ~CPrinterSettingIter() override = default;

    // Opens the settings key for reading.
    bool Initialize() override;
    bool IsInitialized() const override;
    // Fills the record from the next PName_ value at or after the index (ID, name, enabled flag,
    // class, driver, port and last use); false when none is left. Values of other names or types
    // are skipped. The ID is the signed decimal number after the prefix, 0 when there is none.
    bool GetCurrent(CPrinterInfo* record) override;

    // The stored revision; 0 when absent or when the key cannot be opened.
    virtual DWORD GetPersistentRevision();
    bool SetPersistentRevision(DWORD revision);

    // Refreshes enabled flag and class (and the driver when the record has none) from the record's
    // own saved values. True when at least one of them was read.
    bool LoadPrinterSettings(CPrinterInfo* record);
    bool SavePrinter(const CPrinterInfo* record);
    // Saves every record that is not null and not virtual, in order, as one registry transaction:
    // a failure keeps none of them. Values that already hold their text are not written again.
    bool SavePrinterList(const std::vector<const CPrinterInfo*>& records);
    // Makes the saved list the given records: writes them and removes the values of printers no
    // longer in the list (unless caching of printer IDs keeps them), all as one registry
    // transaction, so a failure leaves the old list as it was instead of a half-written one.
    bool ReplacePrinterList(const std::vector<const CPrinterInfo*>& records);
    // Deletes PName_, PType_, PPort_, PUsed_ and PCaps_ of the ID; true when PName_ and PType_ went.
    bool DeletePrinter(LONG printerId);
    // Deletes every PName_/PType_/PPort_ text and PUsed_ number, unless caching of printer IDs is on.
    void ResetAllPrinters(bool forceUserHive);
    bool GetPrinterCaps(LONG printerId, std::u16string* out);
    bool SetPrinterCaps(LONG printerId, const std::u16string& caps);

    // Opens the key with read (KEY_READ) or write access; a key already open with enough access is kept.
    bool OpenSettingsKey(bool write, bool forceUserHive);

    // Caching of printer IDs (the list's CachePrinterIDs setting), set by the owner before saving.
    void SetCachePrinterIds(bool on) { m_cachePrinterIds = on; }
    bool GetCachePrinterIds() const { return m_cachePrinterIds; }
    // Whether the user hive is opened first. Unless set here, the application configuration's HKCU
    // preference decides (on by default, and when there is no configuration).
    void SetUseUserHive(bool on) { m_useUserHive = on; }

    HKEY GetKey() const { return m_key.GetHandle(); }

private:
    bool UseUserHive() const;
    // The values of the saved list that ResetAllPrinters removes, with the names to keep left out.
    std::vector<std::u16string> CollectListValueNames(const std::unordered_set<std::u16string>& keep) const;
    // PName_, PType_ (and PUsed_ with ID caching) of the record into target; with onlyChanged, values
    // that already hold their text are not written.
    bool WritePrinterValues(HKEY target, const CPrinterInfo* record, bool onlyChanged);

    bool m_cachePrinterIds = false;
    CKvRegKey m_key;
    DWORD m_nameCounter = 0;   // PName_ values met since the walk restarted at index 0
    DWORD m_printersMask = 0;  // enabled bits for PName_ texts without a ",0"/",1" ending
    std::optional<bool> m_useUserHive;
};
