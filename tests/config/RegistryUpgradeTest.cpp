// The first-start registry upgrade (marker, one-time copy of the machine values, removal of the
// machine-only values from the user hive) and the key-tree migrations.
#include <gtest/gtest.h>

#include <string>

#include "config/RegKeyEx.h"
#include "config/RegistryUpgrade.h"
#include "foundation/MyReg.h"
#include "foundation/RegistryTestSupport.h"
#include "tests/interface/registry.h"

namespace {

using kv::platform::registry::MachineHiveAccess;
using kv::test::AsDword;
using kv::test::ReadRegValue;
using kv::test::WriteRegDword;
using kv::test::WriteRegValue;

// Drives the upgrade and the key-tree migrations against seeded user and machine hives and checks
// what each leaves behind. The version marker in the user hive decides which steps run: copying
// the machine values together with a printer settings reset, removing machine-only values, and
// writing the new marker. Removal has to come after the copy, since the copy can bring
// machine-only values into the user hive. The fixture hooks in a counting reset and opens both
// hives for each run.
constexpr const char16_t* kClient = u"SOFTWARE\\Kelvane\\Client";
// Major in the top byte, minor in the next, the rest below: 0x09030000 is 9.3.0. Versions packed
// this way can be compared as plain numbers.
constexpr DWORD kV930 = 0x09030000;
constexpr DWORD kV940 = 0x09040000;
constexpr DWORD kV950 = 0x09050000;

// Takes the place of the real printer reset, counting the calls and keeping the flag of the last
// one.
struct CountingReset : kv::config::ISavedPrinterSettingsReset {
    void ResetAllPrinters(BOOL forceUserHive) override {
        ++calls;
        forced = forceUserHive;
    }
    int calls = 0;
    BOOL forced = FALSE;
};

class RegistryUpgradeTest : public kv::test::RegistryTestBase {
protected:
    RegistryUpgradeTest() { kv::config::SetSavedPrinterSettingsReset(&reset); }
    // Unhooks before the reset member is destroyed, as members go after the destructor's body.
    ~RegistryUpgradeTest() override { kv::config::SetSavedPrinterSettingsReset(nullptr); }

    // Opens both hives anew, so a run meets the access mode set just before it. The true says that
    // a module version is available.
    void Run(DWORD moduleVersion) {
        CMyRegistry machine;
        machine.Initialize(CMyRegistry::kMachine);
        CMyRegistry user;
        user.Initialize(CMyRegistry::kUser);
        kv::config::RunRegistryUpgrade(&user, &machine, true, moduleVersion);
    }
    static bool UserHas(const char16_t* name) {
        return ReadRegValue(HKEY_CURRENT_USER, kClient, name).result == ERROR_SUCCESS;
    }
    static DWORD UserDword(const char16_t* name) { return AsDword(ReadRegValue(HKEY_CURRENT_USER, kClient, name)); }

    CountingReset reset;
};

TEST_F(RegistryUpgradeTest, MarkerDecidesWhatRuns) {
    struct Case {
        const char* name;
        DWORD oldMarker;  // 0: no marker
        DWORD moduleVersion;
        DWORD machineHkcu;  // 2: not set
        bool machineReadOnly;
        // Copy and deletion are decided separately. Both need an old marker below 9.4.0, but the
        // copy is also skipped when the machine HKCU value is 1 or the machine key cannot be
        // written, while the deletion still runs.
        bool expectCopy;
        bool expectDeletion;
        // A downgrade keeps the higher marker 9.5.0, so a later start of that version does not
        // count as an upgrade.
        DWORD expectedMarker;
    } cases[] = {
        {"9.3.0 to 9.4.0", kV930, kV940, 2, false, true, true, kV940},
        {"no marker counts as 0", 0, kV940, 2, false, true, true, kV940},
        {"same version again", kV940, kV940, 2, false, false, false, kV940},
        {"downgrade", kV950, kV940, 2, false, false, false, kV950},
        {"9.5.0 over 9.4.0 only rewrites the marker", kV940, kV950, 2, false, false, false, kV950},
        {"machine HKCU=1: no copy", kV930, kV940, 1, false, false, true, kV940},
        {"machine HKCU=0 copies", kV930, kV940, 0, false, true, true, kV940},
        {"read-only machine key: no copy", kV930, kV940, 2, true, false, true, kV940},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY key = nullptr;
        // Both trees go first, since a marker or copied value from the previous row would change
        // what this one does.
        RegDeleteTreeW(HKEY_CURRENT_USER, kClient);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClient);
        reset.calls = 0;
        if (c.oldMarker != 0) WriteRegDword(HKEY_CURRENT_USER, kClient, u"ClientVersion", c.oldMarker);
        WriteRegDword(HKEY_CURRENT_USER, kClient, u"AdminOnly", 1);
        WriteRegDword(HKEY_CURRENT_USER, kClient, u"AppPrinter", 1);
        WriteRegDword(HKEY_CURRENT_USER, kClient, u"Port", 4200);
        // Seeded only in the machine hive, so finding it in the user hive afterwards proves that
        // the copy ran.
        WriteRegDword(HKEY_LOCAL_MACHINE, kClient, u"Bandwidth", 77);
        WriteRegDword(HKEY_LOCAL_MACHINE, kClient, u"StartDelay", 5);
        if (c.machineHkcu != 2) WriteRegDword(HKEY_LOCAL_MACHINE, kClient, u"HKCU", c.machineHkcu);
        // Set after the seeding, because a read-only machine hive would refuse the writes above.
        if (c.machineReadOnly) kv::platform::registry::SetMachineHiveAccess(MachineHiveAccess::ReadOnly);

        Run(c.moduleVersion);
        // Restored before the next row has to delete and write the machine key again.
        kv::platform::registry::SetMachineHiveAccess(MachineHiveAccess::ReadWrite);
        (void)key;

        EXPECT_EQ(UserDword(u"ClientVersion"), c.expectedMarker);
        EXPECT_EQ(UserHas(u"Bandwidth"), c.expectCopy);
        // The reset belongs to the copy: once when values were copied, otherwise not at all.
        EXPECT_EQ(reset.calls, c.expectCopy ? 1 : 0);
        if (c.expectCopy) {
            EXPECT_TRUE(reset.forced);
        }
        EXPECT_EQ(UserHas(u"AdminOnly"), !c.expectDeletion);
        EXPECT_EQ(UserHas(u"AppPrinter"), !c.expectDeletion);
        // A machine-only value that the copy brought in is removed again; a user value stays.
        EXPECT_FALSE(c.expectCopy && UserHas(u"StartDelay"));
        EXPECT_EQ(UserDword(u"Port"), 4200u);
    }
}

TEST_F(RegistryUpgradeTest, AllMachineOnlyValuesLeaveTheUserHive) {
    const char16_t* names[] = {u"RmtConf", u"HKCU", u"SetIDList", u"AdminOnly", u"StartDelay", u"BoundIPs",
                               u"TrashInterval", u"ConnKeepAlive", u"PacketSize", u"DefPrintState", u"MobileOpt",
                               u"WatchPrinters", u"CachePrinterProperties", u"MaxCacheWorkerThreads",
                               u"PropertyRequestTimeout", u"TryImpersonification", u"RestrictGUI",
                               u"BlockProperties", u"DebugLevel", u"DebugFile", u"CachePrinterIDs", u"AppPrinter"};
    for (const char16_t* name : names) WriteRegDword(HKEY_CURRENT_USER, kClient, name, 3);
    WriteRegDword(HKEY_CURRENT_USER, kClient, u"SelectedPrinterKeep", 3);
    // Turns the copy off, so the deletion is tested by itself on the values seeded in the user
    // hive.
    WriteRegDword(HKEY_LOCAL_MACHINE, kClient, u"HKCU", 1);
    Run(kV940);
    for (const char16_t* name : names) EXPECT_FALSE(UserHas(name)) << kv::text::ToUtf8(name);
    // A name outside the list survives, so the deletion goes by name and does not empty the key.
    EXPECT_TRUE(UserHas(u"SelectedPrinterKeep"));
    EXPECT_EQ(LogLinesWith(u"Registry upgrade to version 9.4.0 finished").size(), 1u);
}

TEST_F(RegistryUpgradeTest, UnusableUserHiveOrNoVersionStopsWithAnError) {
    CMyRegistry machine;
    machine.Initialize(CMyRegistry::kMachine);
    kv::config::RunRegistryUpgrade(nullptr, &machine, true, kV940);
    EXPECT_EQ(LogLinesWith(u"Client could not open HKCU registry! No registry upgrade performed").size(), 1u);

    CMyRegistry user;
    user.Initialize(CMyRegistry::kUser);
    // The false flag stops the upgrade even though a usable number is passed along.
    kv::config::RunRegistryUpgrade(&user, &machine, false, kV940);
    EXPECT_EQ(LogLinesWith(u"no module version available! No registry upgrade performed").size(), 1u);
    // An upgrade that stops early writes no marker, so the next start can still perform it.
    EXPECT_FALSE(UserHas(u"ClientVersion"));
}

TEST_F(RegistryUpgradeTest, CopyGrowsForLongNamesAndLargeData) {
    // A 2000-character name and 5000 bytes of data make the copy enlarge both its name and its
    // data buffer.
    const std::u16string longName(2000, u'n');
    std::basic_string<BYTE> bigData(5000, 0);
    // The product wraps at 256, which gives a changing pattern where shifted or missing bytes show
    // up.
    for (size_t i = 0; i < bigData.size(); ++i) bigData[i] = static_cast<BYTE>(i * 7);
    WriteRegValue(HKEY_LOCAL_MACHINE, kClient, longName.c_str(), REG_BINARY, bigData.data(),
                  static_cast<DWORD>(bigData.size()));
    // A small value beside the large one, to show that growing the buffers loses no other entry.
    WriteRegDword(HKEY_LOCAL_MACHINE, kClient, u"After", 9);
    CMyRegistry machine;
    machine.Initialize(CMyRegistry::kMachine);
    CMyRegistry user;
    user.Initialize(CMyRegistry::kUser);
    kv::config::CopyHKLMRegistryToHKCU(&machine, &user);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kClient, 0, KEY_READ, &key), ERROR_SUCCESS);
    std::basic_string<BYTE> read(6000, 0);
    DWORD size = static_cast<DWORD>(read.size());
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, longName.c_str(), nullptr, &type, read.data(), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // The read buffer is larger than the data, so it is cut to the size the query returned before
    // comparing.
    EXPECT_EQ(read.substr(0, size), bigData);
    EXPECT_EQ(UserDword(u"After"), 9u);

    kv::config::CopyHKLMRegistryToHKCU(nullptr, &user);
    EXPECT_EQ(LogLinesWith(u"invalid parameters\tfor CopyHKLMRegistryToHKCU").size(), 1u);
}

TEST_F(RegistryUpgradeTest, UserMigrationCopiesOlderKeysOnce) {
    const char16_t* lowKey = u"Software\\AppDataLow\\Software\\Kelvane\\Client";
    WriteRegDword(HKEY_CURRENT_USER, lowKey, u"Bandwidth", 12);
    // Sub holds no value of its own, only a deeper key, so Inner arrives only if the copy descends
    // through every level.
    WriteRegDword(HKEY_CURRENT_USER, (std::u16string(lowKey) + u"\\Sub\\Deeper").c_str(), u"Inner", 5);
    EXPECT_EQ(kv::config::MigrateAppdataLowClientToHkcuBrivelConnector(), 0u);
    EXPECT_EQ(UserDword(u"Bandwidth"), 12u);
    // Nothing in this test wrote a Port, so the 4000 comes from the migration.
    EXPECT_EQ(UserDword(u"Port"), 4000u);
    EXPECT_EQ(AsDword(ReadRegValue(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client\\Sub\\Deeper", u"Inner")), 5u);
    // The search text has to match the logged wording letter for letter.
    EXPECT_EQ(LogLinesWith(u"HKCU:Software\\Kelvane\\Client doesn't exsits").size(), 1u);

    // Changes the source between the two runs. The 12 that stays shows that an existing target key
    // keeps the migration from copying again.
    WriteRegDword(HKEY_CURRENT_USER, lowKey, u"Bandwidth", 13);
    EXPECT_EQ(kv::config::MigrateAppdataLowClientToHkcuBrivelConnector(), 0u);
    EXPECT_EQ(UserDword(u"Bandwidth"), 12u);
    EXPECT_EQ(LogLinesWith(u"HKCU:SOFTWARE\\Kelvane\\Client already exsits, do nothing").size(), 1u);
}

TEST_F(RegistryUpgradeTest, MachineMigrationReportsCreateFailure) {
    // With the machine hive read-only the target key cannot be created, and the migration reports
    // that as ERROR_CREATE_FAILED.
    kv::platform::registry::SetMachineHiveAccess(MachineHiveAccess::ReadOnly);
    EXPECT_EQ(kv::config::MigrateClientToHklmBrivelConnectorForPS(), static_cast<DWORD>(ERROR_CREATE_FAILED));
    EXPECT_EQ(LogLinesWith(u"Cannot create HKLM:SOFTWARE\\Kelvane\\Client").size(), 1u);
}

}  // namespace
