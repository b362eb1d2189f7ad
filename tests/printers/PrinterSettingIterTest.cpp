// The saved printer list in the registry: reading the stored forms, saving, resetting and replacing.
#include <gtest/gtest.h>

#include <map>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "printers/PrinterSettingIter.h"
#include "printers/PrinterTestSupport.h"
#include "tests/interface/registry.h"

namespace registry = kv::platform::registry;

namespace {

// Runs one enumeration to its end and keeps the records by ID. Two records with the same ID would
// leave only the later one, so tests that compare the size also notice a clash.
std::map<LONG, CPrinterInfo> ReadAll(CPrinterSettingIter& iter) {
    std::map<LONG, CPrinterInfo> out;
    CPrinterInfo record;
    for (bool more = iter.GetFirst(&record); more; more = iter.GetNext(&record)) {
        out[record.m_printerId] = record;
        out[record.m_printerId].m_lastUse = record.m_lastUse;  // assignment keeps the target's own
    }
    return out;
}

// An enabled record with a class and a driver. Port and last use stay as the constructor leaves
// them.
CPrinterInfo Record(LONG id, const std::u16string& name, const std::u16string& cls = u"PCL5",
                    const std::u16string& driver = u"KV Laser") {
    CPrinterInfo r;
    r.m_printerId = id;
    r.m_name = name;
    r.m_class = cls;
    r.m_driver = driver;
    r.m_enabled = 1;
    return r;
}

}  // namespace

class PrinterSettingIterTest : public kv::test::PrinterTestBase {};

TEST_F(PrinterSettingIterTest, NameTextsCarryTheEnabledFlagWhenTheyEndInCommaAndDigit) {
    struct Case {
        const char16_t* value;
        const char16_t* text;
        LONG id;
        const char16_t* name;
        DWORD enabled;
    };
    // Just the last comma and digit are cut off: "X,1,0" becomes the name "X,1" with flag 0, while
    // "A," has no digit and stays whole. The ID is the number at the start of the rest of the
    // value's name: 12 for "12abc", 0 when there is none, and 0x7fffffff when it is too large for
    // a LONG.
    const Case cases[] = {
        {u"PName_7", u"Printer A,1", 7, u"Printer A", 1},
        {u"PName_8", u"Printer A,0", 8, u"Printer A", 0},
        {u"PName_9", u"AB", 9, u"AB", 0},
        {u"PName_10", u"A,", 10, u"A,", 0},
        {u"PName_11", u"X,1,0", 11, u"X,1", 0},
        {u"PName_-5", u"Negative,1", -5, u"Negative", 1},
        {u"PName_12abc", u"Trailing,1", 12, u"Trailing", 1},
        {u"PName_", u"No number,1", 0, u"No number", 1},
        {u"PName_99999999999", u"Huge,1", 0x7fffffff, u"Huge", 1},
    };
    for (const Case& c : cases) SaveText(c.value, c.text);
    SaveDword(u"PName_20", 1);          // a number, not a saved printer
    SaveText(u"pname_21", u"lower,1");  // the prefix is compared with its case
    SaveText(u"DebugFileX", u"x");      // a configuration value of the same key
    CPrinterSettingIter iter;
    ASSERT_TRUE(iter.Initialize());
    const auto all = ReadAll(iter);
    // The equal size shows that the three extra values were passed over.
    ASSERT_EQ(std::size(cases), all.size());
    for (const Case& c : cases) {
        ASSERT_EQ(1u, all.count(c.id)) << kv::test::Narrow(c.value);
        EXPECT_EQ(c.name, all.at(c.id).m_name) << kv::test::Narrow(c.value);
        EXPECT_EQ(c.enabled, all.at(c.id).m_enabled) << kv::test::Narrow(c.value);
    }
}

TEST_F(PrinterSettingIterTest, NamesWithoutSuffixTakeTheirFlagFromPrintersMaskInEnumerationOrder) {
    SaveText(u"PName_1", u"Printer A,1");
    SaveText(u"PName_2", u"Other,0");
    SaveText(u"PName_3", u"Printer B");  // the third PName_ value met
    // Bit 2, which is 0x4, belongs to the third name met. The two names before it carry their own
    // flag but still take up a place in the count.
    for (DWORD mask : {0x4u, 0x0u}) {
        SaveDword(u"PrintersMask", mask);
        CPrinterSettingIter iter;
        ASSERT_TRUE(iter.Initialize());
        const auto all = ReadAll(iter);
        EXPECT_EQ(mask ? 1u : 0u, all.at(3).m_enabled) << mask;
        EXPECT_EQ(u"Printer B", all.at(3).m_name);
    }
}

TEST_F(PrinterSettingIterTest, RelatedValuesFillClassDriverPortAndLastUse) {
    SaveText(u"PName_4", u"Office,1");
    // The first comma separates class from driver, and later commas belong to the driver's name.
    SaveText(u"PType_4", u"PCL5,Driver X, second edition");
    SaveText(u"PPort_4", u"LPT1:");
    SaveDword(u"PUsed_4", 0x01D9ABCD);
    SaveText(u"PName_5", u"Label,1");
    // Without a comma the whole text is the class and the driver stays empty.
    SaveText(u"PType_5", u"PS");
    SaveDword(u"PPort_5", 3);  // wrong type: absent
    CPrinterSettingIter iter;
    ASSERT_TRUE(iter.Initialize());
    const auto all = ReadAll(iter);
    EXPECT_EQ(u"PCL5", all.at(4).m_class);
    EXPECT_EQ(u"Driver X, second edition", all.at(4).m_driver);
    EXPECT_EQ(u"LPT1:", all.at(4).m_port);
    EXPECT_EQ(0x01D9ABCDu, all.at(4).m_lastUse);
    EXPECT_EQ(u"PS", all.at(5).m_class);
    EXPECT_EQ(u"", all.at(5).m_driver);
    EXPECT_EQ(u"", all.at(5).m_port);
    EXPECT_EQ(0u, all.at(5).m_lastUse);
}

TEST_F(PrinterSettingIterTest, SavingWritesNameAndTypeAndWithIdCachingTheLastUse) {
    CPrinterSettingIter iter;
    CPrinterInfo office = Record(3, u"Office");
    office.m_enabled = 0;
    ASSERT_TRUE(iter.SavePrinter(&office));
    EXPECT_EQ(u"Office,0", StoredText(u"PName_3"));
    EXPECT_EQ(u"PCL5,KV Laser", StoredText(u"PType_3"));
    EXPECT_FALSE(Exists(u"PUsed_3"));
    EXPECT_FALSE(Exists(u"PPort_3"));

    // From here on a save also writes the last use, which the first save left out.
    iter.SetCachePrinterIds(true);
    FILETIME now{};
    // Taken before the save, so it is the lower limit for the stored time.
    GetSystemTimeAsFileTime(&now);
    ASSERT_TRUE(iter.SavePrinter(&office));
    const DWORD used = kv::test::AsDword(kv::test::ReadRegValue(HKEY_CURRENT_USER, kv::test::kClientKey, u"PUsed_3"));
    EXPECT_LE(now.dwHighDateTime, used);
    // PUsed_ holds the upper half of a file time, which steps up about every seven minutes. One
    // step may fall between the two readings of the clock.
    EXPECT_LE(used, now.dwHighDateTime + 1);

    CPrinterInfo preview = Record(9, u"Client Preview", u"$KVOG$", u"");
    preview.m_virtual = 1;
    const CPrinterInfo label = Record(4, u"Label");
    // The virtual preview and the null entry are passed over without making the save fail; the
    // ordinary record behind them is still written.
    ASSERT_TRUE(iter.SavePrinterList({&preview, nullptr, &label}));
    EXPECT_FALSE(Exists(u"PName_9"));
    EXPECT_EQ(u"Label,1", StoredText(u"PName_4"));
}

TEST_F(PrinterSettingIterTest, ResettingKeepsCapabilitiesCountersAndNumbersNamedLikeNames) {
    SaveText(u"PName_1", u"A,1");
    SaveText(u"PType_1", u"PCL5,D");
    SaveText(u"PPort_1", u"LPT1:");
    SaveDword(u"PUsed_1", 7);
    SaveText(u"PCaps_1", u"A,caps");
    // A number under a name's prefix is not a saved printer, so resetting must leave it alone just
    // as reading does.
    SaveDword(u"PName_2", 5);
    SaveDword(u"PrinterRevision", 12);
    SaveDword(u"PrintersMask", 1);
    {
        CPrinterSettingIter caching;
        caching.SetCachePrinterIds(true);
        // With ID caching on, the reset deletes nothing and only leaves a trace line.
        caching.ResetAllPrinters(false);
        EXPECT_TRUE(Exists(u"PName_1"));
        EXPECT_EQ(1u, TraceLinesWith(u"CachePrinterIDs active - skipping deletion of old printer ID list "));
    }
    CPrinterSettingIter iter;
    iter.ResetAllPrinters(false);
    for (const char16_t* gone : {u"PName_1", u"PType_1", u"PPort_1", u"PUsed_1"}) EXPECT_FALSE(Exists(gone));
    for (const char16_t* kept : {u"PCaps_1", u"PName_2", u"PrinterRevision", u"PrintersMask"}) EXPECT_TRUE(Exists(kept));
    // The revision is read from PrinterRevision, which shares the key with the printers but is not
    // part of the list.
    EXPECT_EQ(12u, iter.GetPersistentRevision());
}

TEST_F(PrinterSettingIterTest, OneRecordIsRefreshedDeletedAndItsCapabilitiesKept) {
    SaveText(u"PName_6", u"Office,0");
    SaveText(u"PType_6", u"PS,Old Driver");
    SaveText(u"PCaps_6", u"Office,caps");
    CPrinterSettingIter iter;
    CPrinterInfo record = Record(6, u"Office", u"", u"New Driver");
    // The stored flag replaces the record's 1, and the empty class is filled in from the registry.
    // Class and driver are taken from there only where the record has none.
    ASSERT_TRUE(iter.LoadPrinterSettings(&record));
    EXPECT_EQ(0u, record.m_enabled);
    EXPECT_EQ(u"PS", record.m_class);
    EXPECT_EQ(u"New Driver", record.m_driver);  // a driver it has stays
    record.m_driver.clear();
    ASSERT_TRUE(iter.LoadPrinterSettings(&record));
    EXPECT_EQ(u"Old Driver", record.m_driver);
    CPrinterInfo missing = Record(60, u"Missing");
    // No name is stored under ID 60, so there is nothing to load.
    EXPECT_FALSE(iter.LoadPrinterSettings(&missing));

    std::u16string caps;
    ASSERT_TRUE(iter.GetPrinterCaps(6, &caps));
    EXPECT_EQ(u"Office,caps", caps);
    // Capabilities can be stored for an ID that has no saved name.
    ASSERT_TRUE(iter.SetPrinterCaps(7, u"Label,caps"));
    EXPECT_EQ(u"Label,caps", StoredText(u"PCaps_7"));

    // Deleting one printer takes its capabilities along, unlike resetting or replacing the list,
    // which keep them.
    EXPECT_TRUE(iter.DeletePrinter(6));
    EXPECT_FALSE(Exists(u"PName_6"));
    EXPECT_FALSE(Exists(u"PCaps_6"));
    // The second call finds nothing under the ID and says so.
    EXPECT_FALSE(iter.DeletePrinter(6));
}

TEST_F(PrinterSettingIterTest, TheRevisionIsZeroUntilStored) {
    CPrinterSettingIter iter;
    EXPECT_EQ(0u, iter.GetPersistentRevision());
    ASSERT_TRUE(iter.SetPersistentRevision(41));
    // A new object reads the number, so it must have reached the registry and not just the first
    // object.
    EXPECT_EQ(41u, CPrinterSettingIter().GetPersistentRevision());
}

TEST_F(PrinterSettingIterTest, TheUserKeyIsCreatedOnFirstWriteAndReadOnlyMachineKeysAreNotWritten) {
    // Machine values of a read-only machine hive are read when the HKCU preference is off ...
    SaveText(u"PName_1", u"Machine,1", HKEY_LOCAL_MACHINE);
    // Comes after the machine value is saved, because the hive takes no writes from here on.
    registry::SetMachineHiveAccess(registry::MachineHiveAccess::ReadOnly);
    CPrinterSettingIter iter;
    // Set before Initialize(), so that the machine key is the one opened for reading.
    iter.SetUseUserHive(false);
    ASSERT_TRUE(iter.Initialize());
    const auto all = ReadAll(iter);
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(u"Machine", all.at(1).m_name);
    // ... while a write replaces the read-only handle by the user key, created for it.
    EXPECT_FALSE(Exists(u"PName_1"));
    const CPrinterInfo user = Record(2, u"User");
    // The iterator still holds the machine key from the enumeration. The save has to change over
    // to the user key, or it would fail on the read-only handle.
    ASSERT_TRUE(iter.SavePrinter(&user));
    EXPECT_EQ(u"User,1", StoredText(u"PName_2"));
    EXPECT_FALSE(Exists(u"PName_2", HKEY_LOCAL_MACHINE));
}

TEST_F(PrinterSettingIterTest, ReplacingTheListRemovesOnlyWhatLeftIt) {
    for (LONG id : {1, 2, 3}) {
        // Adding the ID to the character '0' gives its digit, which works for IDs up to 9.
        CPrinterInfo r = Record(id, u"Old " + std::u16string(1, u'0' + id));
        CPrinterSettingIter().SavePrinter(&r);
    }
    // Printer 1 stays in the list, but its new record has no port, so the old port value has to go
    // as well.
    SaveText(u"PPort_1", u"LPT1:");
    SaveText(u"PCaps_2", u"Old 2,caps");
    const CPrinterInfo renamed = Record(1, u"Renamed");
    const CPrinterInfo added = Record(4, u"Added");
    CPrinterSettingIter iter;
    // ID 1 is overwritten, 4 is added, and 2 and 3 are removed because the new list does not name
    // them. Printer 2's capabilities stay.
    ASSERT_TRUE(iter.ReplacePrinterList({&renamed, &added}));
    EXPECT_EQ(u"Renamed,1", StoredText(u"PName_1"));
    EXPECT_EQ(u"Added,1", StoredText(u"PName_4"));
    for (const char16_t* gone : {u"PName_2", u"PType_2", u"PName_3", u"PType_3", u"PPort_1"}) EXPECT_FALSE(Exists(gone));
    EXPECT_TRUE(Exists(u"PCaps_2"));

    // With ID caching the printers that left keep their IDs.
    CPrinterSettingIter caching;
    caching.SetCachePrinterIds(true);
    // ID 4 is missing from this list too, yet its name survives, because caching turns the removal
    // off.
    ASSERT_TRUE(caching.ReplacePrinterList({&renamed}));
    EXPECT_TRUE(Exists(u"PName_4"));
}

TEST_F(PrinterSettingIterTest, AWriteFailingMidwayLeavesTheSavedPrintersReadable) {
    for (LONG id : {1, 2, 3}) {
        CPrinterInfo r = Record(id, u"Old " + std::u16string(1, u'0' + id));
        CPrinterSettingIter().SavePrinter(&r);
    }
    // A class text beyond the registry's 1 MiB value limit makes the second printer's write fail.
    const CPrinterInfo first = Record(1, u"New 1");
    // 600,000 units take 1,200,000 bytes, and 1 MiB is 1,048,576. This record stands second, so a
    // valid write comes before it that has to be undone.
    const CPrinterInfo tooLong = Record(2, u"New 2", std::u16string(600000, u'c'));
    const CPrinterInfo third = Record(5, u"New 5");
    CPrinterSettingIter iter;
    EXPECT_FALSE(iter.ReplacePrinterList({&first, &tooLong, &third}));
    // A separate iterator shows what is really in the registry after the failure.
    CPrinterSettingIter reader;
    ASSERT_TRUE(reader.Initialize());
    const auto all = ReadAll(reader);
    // Still the old 1, 2 and 3; the new ID 5 behind the failing record must not appear either.
    ASSERT_EQ(3u, all.size());  // nothing was deleted
    EXPECT_EQ(u"Old 1", all.at(1).m_name);  // nor written: the save is one transaction
    EXPECT_EQ(u"Old 3", all.at(3).m_name);
    EXPECT_EQ(u"PCL5", all.at(2).m_class);
}

namespace {

// Supplies a configuration the test can change. The lock calls do nothing, since the test changes
// and reads it on a single thread.
class FakeApplication : public kv::config::IApplicationConfiguration {
public:
    CFullConfiguration configuration{FALSE};
    CFullConfiguration* GetConfiguration() override { return &configuration; }
    void LockConfiguration() override {}
    void UnlockConfiguration() override {}
};

}  // namespace

TEST_F(PrinterSettingIterTest, TheConfigurationsHkcuPreferenceChoosesTheHiveReadFirst) {
    // The same ID is stored in both hives under different names, so the name that is read tells
    // which hive was used.
    SaveText(u"PName_1", u"Machine,1", HKEY_LOCAL_MACHINE);
    SaveText(u"PName_1", u"User,1");
    FakeApplication application;
    kv::config::SetApplicationConfiguration(&application);
    for (DWORD preference : {1u, 0u}) {
        application.configuration.UpdateFullValues(
            [&](FullConfigurationValues& v) { v.HKCUPreference = preference; });
        // Made after the preference is set and without calling SetUseUserHive(), so the choice can
        // only come from the configuration.
        CPrinterSettingIter iter;
        ASSERT_TRUE(iter.Initialize());
        EXPECT_EQ(preference ? u"User" : u"Machine", ReadAll(iter).at(1).m_name) << preference;
    }
    // The application is a local object, so the global pointer must not outlive the test.
    kv::config::SetApplicationConfiguration(nullptr);
}
