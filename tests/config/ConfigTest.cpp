// The configuration record against the registry stand-in: key precedence, defaults and bounds,
// saving, the unusable registry, and readers during a reload.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "config/RegKeyEx.h"
#include "foundation/MyReg.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/msgbox.h"
#include "tests/interface/msgbox.h"
#include "tests/interface/registry.h"

namespace {

using kv::platform::registry::MachineHiveAccess;
using kv::test::ReadRegValue;
using kv::test::WriteRegDword;
using kv::test::WriteRegText;
using kv::test::WriteRegValue;

// Ordinary settings live under this path and policy settings under the next one. Each path exists
// in both hives, which gives the four places a value can come from. RootOf and PathOf turn a Place
// into one of these four keys.
constexpr const char16_t* kClient = u"SOFTWARE\\Kelvane\\Client";
constexpr const char16_t* kPolicy = u"SOFTWARE\\Policies\\Kelvane\\Client";

// The order of the enumerators carries meaning: their values 0 to 3 are added to 4100 to give each
// place its own port, so User stands for 4102 and Machine for 4103. Reordering them changes those
// ports.
enum Place { UserPolicy, MachinePolicy, User, Machine };

HKEY RootOf(Place place) { return (place == UserPolicy || place == User) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
const char16_t* PathOf(Place place) { return (place == UserPolicy || place == MachinePolicy) ? kPolicy : kClient; }

// Fixture for the tests below. A test first writes values with SetDword and SetText, then builds a
// record and checks its fields, because a record reads the registry only when it is constructed
// with TRUE, loaded or saved. The destructor clears the three global links, since tests point them
// at fakes on their own stack and the next test must not reach those.
class ConfigTest : public kv::test::RegistryTestBase {
protected:
    ConfigTest() {
        kv::platform::ResetMessageBoxesForTesting();
        // Mark the user hive as upgraded: the first-start upgrade would copy the machine values
        // into the user hive and blur the precedence cases (it has its own tests).
        WriteRegDword(HKEY_CURRENT_USER, kClient, u"ClientVersion", 0xFFFFFFFFu);
    }
    ~ConfigTest() override {
        kv::config::SetApplicationConfiguration(nullptr);
        kv::config::SetPrinterListLink(nullptr);
        kv::config::SetDefaultPrinterSource(nullptr);
        kv::platform::ResetMessageBoxesForTesting();
    }
    void SetDword(Place place, const char16_t* name, DWORD value) {
        WriteRegDword(RootOf(place), PathOf(place), name, value);
    }
    void SetText(Place place, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
        // The terminator is added to the stored data, so it counts towards the value's size: a
        // text of one character takes four bytes. The wrong-type test depends on this.
        WriteRegText(RootOf(place), PathOf(place), name, text + u'\0', type);
    }
    // A record as the application makes it, loaded.
    std::unique_ptr<CFullConfiguration> Loaded() {
        // The constructor has already written this mark, but a test may have deleted the whole
        // user key since then, as the precedence test does for each case. The mark therefore has
        // to be written again just before the record is made.
        WriteRegDword(HKEY_CURRENT_USER, kClient, u"ClientVersion", 0xFFFFFFFFu);  // upgraded already
        auto configuration = std::make_unique<CFullConfiguration>(TRUE);
        EXPECT_TRUE(configuration->Load());
        return configuration;
    }
};

// Each case writes Port in some of the four places, with a different number in each, so the loaded
// port tells which key answered. Both policy keys come before both ordinary keys. The machine
// value HKCU only decides the order of the two ordinary keys: with HKCU 0, User and Machine
// present, the result is 4103 instead of 4102, while a user policy still gives 4100.
TEST_F(ConfigTest, UserValuesFollowThePolicyAndHivePreference) {
    struct Case {
        const char* name;
        std::vector<Place> places;  // Port is set to 4100 + place in each
        DWORD hkcuPreference;       // machine value "HKCU"; 2 means not set
        DWORD expected;
    } cases[] = {
        {"user policy wins", {UserPolicy, MachinePolicy, User, Machine}, 2, 4100 + UserPolicy},
        {"user policy wins without HKCU preference", {UserPolicy, MachinePolicy, User, Machine}, 0, 4100 + UserPolicy},
        {"machine policy next", {MachinePolicy, User, Machine}, 2, 4100 + MachinePolicy},
        {"user before machine by default", {User, Machine}, 2, 4100 + User},
        {"machine before user without the preference", {User, Machine}, 0, 4100 + Machine},
        {"HKCU other than 1 is no preference", {User, Machine}, 2 + 5, 4100 + Machine},
        {"machine key alone", {Machine}, 1, 4100 + Machine},
        {"nowhere: default", {}, 1, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Place place : {UserPolicy, MachinePolicy, User, Machine}) {
            // All four keys are removed, including those the current case doesn't use. Otherwise a
            // port left by an earlier case would answer in place of the default 4000 or of a lower
            // key.
            RegDeleteTreeW(RootOf(place), PathOf(place));
        }
        folder.ConfigureLog(0xF);
        // 2 serves as the marker for leaving the value unwritten, so it can't be used as a stored
        // preference. The case for another number than 1 therefore stores 2 + 5, which is 7.
        if (c.hkcuPreference != 2) SetDword(Machine, u"HKCU", c.hkcuPreference);
        for (Place place : c.places) SetDword(place, u"Port", 4100 + place);
        auto configuration = Loaded();
        EXPECT_EQ(configuration->Get(&ConfigurationValues::Port), c.expected);
    }
}

// StartDelay is stored in all four places with the numbers 1 to 4. The result 3 shows that the
// machine policy beats the machine key and that neither user key is asked, although the user
// policy would win for a value such as Port.
TEST_F(ConfigTest, MachineOnlyValuesComeFromTheMachineKeysOnly) {
    SetDword(UserPolicy, u"StartDelay", 1);
    SetDword(User, u"StartDelay", 2);
    SetDword(MachinePolicy, u"StartDelay", 3);
    SetDword(Machine, u"StartDelay", 4);
    SetDword(User, u"PacketSize", 512);  // user hive: ignored
    SetDword(Machine, u"TrashInterval", 7);
    auto configuration = Loaded();
    const FullConfigurationValues values = configuration->GetFullValues();
    EXPECT_EQ(values.StartDelay, 3u);
    EXPECT_EQ(values.PacketSize, 0u);
    EXPECT_EQ(values.TrashInterval, 7u);
    // The logged order names the user keys too. It describes the general search order, not the one
    // used for machine-only values.
    EXPECT_FALSE(LogLinesWith(u"order of loading from registry: HKCU-GPO HKLM-GPO HKCU HKLM").empty());
}

// Shows the limits from both sides. MaxCacheWorkerThreads accepts 1 to 100 and otherwise becomes
// 10; PropertyRequestTimeout accepts 2 to 86400 and otherwise becomes 120. Clamping would turn 101
// into 100 and a timeout of 1 into 2, so the rows just outside the range tell the two behaviours
// apart. The two flags go back to 1 when the number is above 1.
TEST_F(ConfigTest, BoundedValuesOutsideTheirRangeAreResetNotClamped) {
    struct Case {
        const char16_t* name;
        DWORD stored;
        DWORD expected;
        // A pointer to member lets a single loop check a different field in each row. GetFull
        // takes the same kind of pointer.
        DWORD FullConfigurationOnlyValues::*field;
    } cases[] = {
        {u"MaxCacheWorkerThreads", 0, 10, &FullConfigurationOnlyValues::MaxCacheWorkerThreads},
        {u"MaxCacheWorkerThreads", 1, 1, &FullConfigurationOnlyValues::MaxCacheWorkerThreads},
        {u"MaxCacheWorkerThreads", 100, 100, &FullConfigurationOnlyValues::MaxCacheWorkerThreads},
        {u"MaxCacheWorkerThreads", 101, 10, &FullConfigurationOnlyValues::MaxCacheWorkerThreads},
        {u"PropertyRequestTimeout", 1, 120, &FullConfigurationOnlyValues::PropertyRequestTimeout},
        {u"PropertyRequestTimeout", 2, 2, &FullConfigurationOnlyValues::PropertyRequestTimeout},
        {u"PropertyRequestTimeout", 86400, 86400, &FullConfigurationOnlyValues::PropertyRequestTimeout},
        {u"PropertyRequestTimeout", 86401, 120, &FullConfigurationOnlyValues::PropertyRequestTimeout},
        {u"TryImpersonification", 2, 1, &FullConfigurationOnlyValues::TryImpersonification},
        {u"CachePrinterIDs", 5, 1, &FullConfigurationOnlyValues::CachePrinterIDs},
    };
    for (const auto& c : cases) {
        SetDword(Machine, c.name, c.stored);
        // A new record for each row keeps the result of the previous row from hiding a value that
        // was not read.
        CFullConfiguration configuration(FALSE);
        EXPECT_TRUE(configuration.LoadFromHKLMOnly());
        EXPECT_EQ(configuration.GetFull(c.field), c.expected) << kv::text::ToUtf8(c.name) << " " << c.stored;
    }
}

TEST_F(ConfigTest, ListValuesAreSplitAtNuls) {
    // The length is given because a string built from the pointer alone would end at the first
    // NUL, after 10.0.0.1. The 15 units are 8 for the first address, a NUL, 3 for the second
    // address, the two written NULs and the literal's own terminator. The closing NULs must not
    // produce further entries.
    WriteRegText(HKEY_LOCAL_MACHINE, kClient, u"BoundIPs", std::u16string(u"10.0.0.1\0::1\0\0", 15), REG_MULTI_SZ);
    // Stored as REG_SZ, not REG_MULTI_SZ: a plain string is accepted for a list value and gives a
    // list with one entry.
    SetText(Machine, u"BlockProperties", u"Driver A");
    SetText(User, u"BoundIPs", u"192.168.0.1");  // user hive: ignored
    CFullConfiguration configuration(FALSE);
    configuration.LoadFromHKLMOnly();
    EXPECT_EQ(configuration.GetFull(&FullConfigurationOnlyValues::BoundIPs),
              (std::vector<std::u16string>{u"10.0.0.1", u"::1"}));
    EXPECT_EQ(configuration.GetFull(&FullConfigurationOnlyValues::BlockProperties),
              std::vector<std::u16string>{u"Driver A"});
    EXPECT_EQ(LogLinesWith(u"Read 2 entries for value <BoundIPs>").size(), 1u);
    // No key is opened on this object, so no stored value can answer and only the default argument
    // counts. A null default makes the call fail; a given default makes it succeed and replace the
    // old content of the list instead of adding to it.
    CRegKeyExPolicy keys;
    EXPECT_FALSE(CFullConfiguration::GetRegistryStringList(keys, u"BoundIPs", u"", nullptr));
    std::vector<std::u16string> list{u"old"};
    EXPECT_TRUE(CFullConfiguration::GetRegistryStringList(keys, u"BoundIPs", u"", &list));
    EXPECT_TRUE(list.empty());
}

// The same record is loaded three times, which the last check needs. AdminOnly is set by 1 but not
// by 2. RestrictGUI is set by 3 but not by 2, and the record holds 1, not the stored 3. Once set,
// RestrictGUI survives a load that finds 0, so a new record per step would break the final
// expectation.
TEST_F(ConfigTest, FlagRulesOfMachineValues) {
    CFullConfiguration configuration(FALSE);
    SetDword(Machine, u"AdminOnly", 2);
    SetDword(Machine, u"RestrictGUI", 2);
    configuration.LoadFromHKLMOnly();
    EXPECT_EQ(configuration.Get(&ConfigurationValues::AdminOnly), 0u);
    EXPECT_EQ(configuration.GetFull(&FullConfigurationOnlyValues::RestrictGUI), 0u);
    SetDword(Machine, u"AdminOnly", 1);
    SetDword(Machine, u"RestrictGUI", 3);
    configuration.LoadFromHKLMOnly();
    EXPECT_EQ(configuration.Get(&ConfigurationValues::AdminOnly), 1u);
    EXPECT_EQ(configuration.GetFull(&FullConfigurationOnlyValues::RestrictGUI), 1u);
    SetDword(Machine, u"RestrictGUI", 0);
    configuration.LoadFromHKLMOnly();
    EXPECT_EQ(configuration.GetFull(&FullConfigurationOnlyValues::RestrictGUI), 1u);  // loading never clears it
}

// The record is built with TRUE and Load is not called, so these results come from the constructor
// alone. Neither SetIDList 2 nor CachePrinterProperties 3 is kept as stored: the first ends as 0,
// the second as 1. HKCUPreference is 1 although no HKCU value was written.
TEST_F(ConfigTest, InitialisationReadsTheOnceOnlyValues) {
    SetDword(Machine, u"SetIDList", 2);
    SetText(Machine, u"WatchPrinters", u"0");  // wrong type: observation stays on
    SetDword(MachinePolicy, u"CachePrinterProperties", 3);
    // The 13 units are two names of 5, the NUL between them and two closing NULs. Unlike BoundIPs,
    // this value is kept as one raw block with its NULs and is not split, so the comparison below
    // needs the explicit length as well.
    WriteRegText(HKEY_LOCAL_MACHINE, kClient, u"RmtConf", std::u16string(u"peer1\0peer2\0\0", 13), REG_MULTI_SZ);
    CFullConfiguration configuration(TRUE);
    const FullConfigurationValues values = configuration.GetFullValues();
    EXPECT_EQ(values.SetIDList, 0u);
    EXPECT_EQ(values.HKCUPreference, 1u);
    EXPECT_EQ(values.WatchPrinters, 1u);
    EXPECT_EQ(values.CachePrinterProperties, 1u);
    EXPECT_EQ(values.RemoteConfigurationPeers, std::u16string(u"peer1\0peer2\0\0", 13));
    EXPECT_EQ(LogLinesWith(u"Printer property caching explicitly enabled via registry.").size(), 1u);
}

// Separates two ways a value of the wrong type can fail. Text of four bytes has the size of a
// DWORD, so the policy key counts as having answered: the search ends there and Port becomes 4000,
// not the user's 5000. Text of six bytes doesn't fit, so the search goes on and finds the user's
// 64000.
TEST_F(ConfigTest, MissingAndWrongTypedValuesGiveDefaults) {
    SetText(UserPolicy, u"Port", u"x");  // four bytes with its terminator: answers, fails the type test
    SetDword(User, u"Port", 5000);
    SetText(UserPolicy, u"Bandwidth", u"xy");  // six bytes: does not answer, the next key does
    SetDword(User, u"Bandwidth", 64000);
    // A minimum of 0 counts as not set, and InitialConnectionCount then supplies the number, here
    // 7. The next test stores a minimum of 5 beside the same 7, and the minimum wins.
    SetDword(User, u"MinConnectionCount", 0);
    SetDword(User, u"InitialConnectionCount", 7);
    auto configuration = Loaded();
    const FullConfigurationValues values = configuration->GetFullValues();
    EXPECT_EQ(values.Port, 4000u);
    EXPECT_EQ(values.Bandwidth, 64000u);
    EXPECT_EQ(values.RemoteListener.m_settings.minConnectionCount, 7u);
    EXPECT_EQ(values.RemoteListener.m_settings.server, u"127.0.0.1");
    EXPECT_EQ(values.RemoteListener.m_settings.keepAlive, 60u);
    EXPECT_EQ(values.RemoteListener.m_settings.port, 4001u);
    EXPECT_EQ(values.WebSocketPort, 4004u);
    EXPECT_EQ(values.DefPrintState, 1u);
    EXPECT_EQ(values.PrinterClasses, (std::vector<std::u16string>{u"PCL5", u"PS", u"TXT"}));
    EXPECT_EQ(values.SendProperties, 1u);
}

// Text is split at commas first and blanks are trimmed afterwards. A part made only of blanks
// survives the split and is then trimmed to an empty entry, while nothing at all between two
// commas gives no entry. Text with commas only yields no parts, so the default list of three
// classes is used.
TEST_F(ConfigTest, PrinterClassesAreSplitAtCommas) {
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> classes;
    } cases[] = {
        {u" PCL5 ,  ,PS", {u"PCL5", u"", u"PS"}},
        {u",,,", {u"PCL5", u"PS", u"TXT"}},
        {u"PS,,XPS,", {u"PS", u"XPS"}},
    };
    for (const auto& c : cases) {
        SetText(User, u"PrinterClasses", c.text);
        auto configuration = Loaded();
        EXPECT_EQ(configuration->Get(&ConfigurationValues::PrinterClasses), c.classes) << kv::text::ToUtf8(c.text);
    }
    SetDword(User, u"MinConnectionCount", 5);
    SetDword(User, u"InitialConnectionCount", 7);
    EXPECT_EQ(Loaded()->Get(&ConfigurationValues::RemoteListener).m_settings.minConnectionCount, 5u);
}

// Follows a changed record through Save, checking the stored values, the same record after saving
// and a second record loaded from the registry. The port and the authentication key end up in the
// user key as numbers, and the class list is joined with a comma and no blank.
TEST_F(ConfigTest, SaveWritesTheUserValuesAndLoadReadsThemBack) {
    // Stored below the user key in precedence, so that 9600 can show only when the user key holds
    // no Bandwidth of its own.
    SetDword(Machine, u"Bandwidth", 9600);
    auto configuration = Loaded();
    configuration->UpdateValues([](ConfigurationValues& v) {
        v.Port = 4444;
        v.DefaultState = 0;
        v.UseWDefault = 0;
        v.SelectedPrinter = u"Printer A";
        v.SendProperties = 0;
        v.Bandwidth = 0;
        v.PrinterClasses = {u"PCL5", u"PS"};
        v.RemoteListener.m_dwFlags = 1;
        v.RemoteListener.m_settings.server = u"conn.example";
        v.RemoteListener.m_settings.proxyServer = u"proxy.example";
        v.RemoteListener.m_settings.clientId = 77;
        v.RemoteListener.m_settings.authenticationKey = 0x5EC4E7;
        v.RemoteListener.m_settings.port = 4010;
        v.RemoteListener.m_settings.waitTime = 30;
    });
    // Copied before saving, because Save also refreshes the record: Bandwidth is 0 here and 9600
    // afterwards, without a call to Load in between.
    const ConfigurationValues before = configuration->GetValues();
    ASSERT_TRUE(configuration->Save());
    EXPECT_EQ(kv::test::AsDword(ReadRegValue(HKEY_CURRENT_USER, kClient, u"Port")), 4444u);
    EXPECT_EQ(kv::test::AsDword(ReadRegValue(HKEY_CURRENT_USER, kClient, u"ConnAuthKey")), 0x5EC4E7u);
    const auto classes = ReadRegValue(HKEY_CURRENT_USER, kClient, u"PrinterClasses");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(classes.data.data())), u"PCL5,PS");
    EXPECT_EQ(ReadRegValue(HKEY_CURRENT_USER, kClient, u"Bandwidth").result, ERROR_FILE_NOT_FOUND);

    // Bandwidth 0 was deleted in the user hive, so the machine key's value shows again.
    const ConfigurationValues after = configuration->GetValues();
    EXPECT_EQ(after.Bandwidth, 9600u);
    auto fresh = Loaded();
    const ConfigurationValues reloaded = fresh->GetValues();
    // The same checks run on the saved record and on the freshly loaded one, so a field that
    // merely stayed in memory without reaching the registry fails in the second pass.
    for (const ConfigurationValues* v : {&after, &reloaded}) {
        EXPECT_EQ(v->Port, before.Port);
        EXPECT_EQ(v->DefaultState, before.DefaultState);
        EXPECT_EQ(v->UseWDefault, before.UseWDefault);
        EXPECT_EQ(v->SelectedPrinter, before.SelectedPrinter);
        EXPECT_EQ(v->SendProperties, before.SendProperties);
        EXPECT_EQ(v->PrinterClasses, before.PrinterClasses);
        EXPECT_FALSE(v->RemoteListener != before.RemoteListener);
        // Checked one by one as well, so these two settings don't depend on which members the
        // comparison operator looks at.
        EXPECT_EQ(v->RemoteListener.m_settings.proxyServer, u"proxy.example");
        EXPECT_EQ(v->RemoteListener.m_settings.waitTime, 30u);
    }
    EXPECT_FALSE(LogLinesWith(u"Save: using HKCU").empty());
}

// The order of preference alone doesn't decide where Save writes. With HKCU 0 the machine hive
// comes first, but as it can't be written the port 4321 goes to the user hive. Once the machine
// hive is writable, the same preference sends 4322 there. Different ports keep the two saves
// apart.
TEST_F(ConfigTest, SaveChoosesAWritableHive) {
    SetDword(Machine, u"HKCU", 0);  // machine first, but the machine hive is read-only for this user
    kv::platform::registry::SetMachineHiveAccess(MachineHiveAccess::ReadOnly);
    auto configuration = Loaded();
    configuration->UpdateValues([](ConfigurationValues& v) { v.Port = 4321; });
    ASSERT_TRUE(configuration->Save());
    EXPECT_EQ(kv::test::AsDword(ReadRegValue(HKEY_CURRENT_USER, kClient, u"Port")), 4321u);
    EXPECT_FALSE(LogLinesWith(u"Save: using HKCU").empty());

    kv::platform::registry::SetMachineHiveAccess(MachineHiveAccess::ReadWrite);
    // A new record is loaded after the access has changed, so its choice of hive is made under the
    // new rights and not under those the first record met.
    auto machineFirst = Loaded();
    machineFirst->UpdateValues([](ConfigurationValues& v) { v.Port = 4322; });
    ASSERT_TRUE(machineFirst->Save());
    EXPECT_EQ(kv::test::AsDword(ReadRegValue(HKEY_LOCAL_MACHINE, kClient, u"Port")), 4322u);
}

// Both hives must fail for the registry to count as unusable, so the machine hive can't be opened
// and the user path is denied. The constructor already reports this, which is why the boxes are
// read before Load and Save are called. Both of these then return false.
TEST_F(ConfigTest, AnUnusableRegistryShowsTheBoxAndStopsLoadAndSave) {
    kv::platform::registry::SetMachineHiveAccess(MachineHiveAccess::Unopenable);
    kv::platform::registry::InjectFault({kv::platform::registry::Function::Any, u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvane",
                                         ERROR_ACCESS_DENIED, -1});
    CFullConfiguration configuration(TRUE);
    const auto boxes = kv::platform::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Error opening registry.");
    EXPECT_EQ(boxes[0].caption, u"Error");
    // The type also carries bits for the buttons, so only the icon part is compared.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_TRUE(configuration.IsRegistryUnusable());
    EXPECT_FALSE(configuration.Load());
    EXPECT_FALSE(configuration.Save());
}

// Here the failure is found by Load, not by the constructor. The fixture has created the user key
// by writing ClientVersion, so the keys have to be deleted first. After the failed Load the record
// stays marked as unusable, and Save refuses to run.
TEST_F(ConfigTest, NoKeyOpensAtLoad) {
    CFullConfiguration configuration(FALSE);  // no registry objects
    for (Place place : {User, Machine}) RegDeleteTreeW(RootOf(place), PathOf(place));
    EXPECT_FALSE(configuration.Load());
    EXPECT_TRUE(configuration.IsRegistryUnusable());
    EXPECT_EQ(LogLinesWith(u"None of the Client registry keys could be opened!").size(), 1u);
    EXPECT_FALSE(LogLinesWith(u"HKCU Err -1 Writable -1").empty());
    EXPECT_FALSE(configuration.Save());
}

TEST_F(ConfigTest, TheAuthenticationKeyIsNeverLogged) {
    SetDword(User, u"ConnAuthKey", 918273645);
    auto configuration = Loaded();
    // Shows that the key was really read. Without this, the search through the log would also pass
    // for a record that never held the number.
    EXPECT_EQ(configuration->Get(&ConfigurationValues::RemoteListener).m_settings.authenticationKey, 918273645u);
    // Saving writes the key to the registry, as the save test shows, so the log is searched only
    // after both the load and the save have had a chance to write to it.
    configuration->Save();
    for (const auto& line : LogLines()) {
        EXPECT_EQ(line.find(u"918273645"), std::u16string::npos) << kv::text::ToUtf8(line);
        EXPECT_EQ(line.find(u"36BAA76D"), std::u16string::npos);
        EXPECT_EQ(line.find(u"36baa76d"), std::u16string::npos);
    }
}

// Stands in for the part that reports the default printer. While answer is empty it returns FALSE
// and leaves the name untouched, which lets a test switch between the reported printer and the
// registry text by changing one field.
class FakeDefaultPrinter : public kv::config::IDefaultPrinterSource {
public:
    BOOL GetDefaultPrinter(std::u16string& name) override {
        if (answer.empty()) return FALSE;
        name = answer;
        return TRUE;
    }
    std::u16string answer;
};

// Covers the three sources of the name in turn. While UseWDefault is set, the source's answer
// comes first; if it gives none, the Device value is used, cut at the first comma and without
// leading blanks, so "  Office Laser,winspool,Ne01:" gives "Office Laser". With UseWDefault 0 the
// selected printer is returned, even though the source still has an answer.
TEST_F(ConfigTest, CurrentPrinter) {
    FakeDefaultPrinter source;
    kv::config::SetDefaultPrinterSource(&source);
    WriteRegText(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", u"Device",
                 std::u16string(u"  Office Laser,winspool,Ne01:") + u'\0');
    CFullConfiguration configuration(FALSE);
    configuration.UpdateValues([](ConfigurationValues& v) { v.SelectedPrinter = u"Chosen"; });
    EXPECT_EQ(configuration.GetCurrentPrinter(), u"Office Laser");  // UseWDefault is set initially
    source.answer = u"Observed Default";
    EXPECT_EQ(configuration.GetCurrentPrinter(), u"Observed Default");
    configuration.UpdateValues([](ConfigurationValues& v) { v.UseWDefault = 0; });
    EXPECT_EQ(configuration.GetCurrentPrinter(), u"Chosen");

    source.answer.clear();
    // A Device value without a comma is used whole, and a leading tab is removed like a blank.
    WriteRegText(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", u"Device",
                 std::u16string(u"\t Plain Name") + u'\0');
    EXPECT_EQ(CConfiguration::GetSystemDefaultPrinter(), u"Plain Name");
}

// Plays the application and the printer list in one object and records the calls it receives.
// GetConfiguration returns null until a test sets the field, which is how a test chooses whether a
// record is the application's own.
class FakeApplication : public kv::config::IApplicationConfiguration, public kv::config::IPrinterListLink {
public:
    CFullConfiguration* GetConfiguration() override { return configuration; }
    void LockConfiguration() override { ++locks; }
    void UnlockConfiguration() override { --locks; }
    void SetDefaultPrinterW(const std::u16string& name) override { defaultPrinters.push_back(name); }
    BOOL UpdatePropertyCacheState() override {
        ++cacheUpdates;
        // FALSE differs from the TRUE a short-lived record returns, so the caller's result shows
        // whether the list was asked.
        return FALSE;
    }
    void EnableAllPrinters(BOOL enable) override { enabled.push_back(enable); }
    void ReInitialize() override {}
    BOOL GetPrinterName(LONG, std::u16string&) override { return FALSE; }
    BOOL HasPrinter(const std::u16string&) override { return FALSE; }

    CFullConfiguration* configuration = nullptr;
    int locks = 0;
    int cacheUpdates = 0;
    std::vector<std::u16string> defaultPrinters;
    std::vector<BOOL> enabled;
};

// Runs the same kind of change on a record of its own and on the application's record. Only the
// latter reaches the printer list, and the counters and lists in the fake show exactly which calls
// got there.
TEST_F(ConfigTest, OperationsThatReachThePrinterList) {
    FakeApplication application;
    kv::config::SetApplicationConfiguration(&application);
    kv::config::SetPrinterListLink(&application);
    auto configuration = Loaded();

    CFullConfiguration local(FALSE);
    EXPECT_TRUE(local.UpdateSendPrinterProps(FALSE));  // a short-lived record: only the field
    EXPECT_EQ(local.Get(&ConfigurationValues::SendProperties), 0u);
    EXPECT_EQ(application.cacheUpdates, 0);

    // From here on this record is the application's own, so the next update is passed to the
    // printer list and returns the list's answer.
    application.configuration = configuration.get();
    EXPECT_FALSE(configuration->UpdateSendPrinterProps(TRUE));  // the list's answer
    EXPECT_EQ(application.cacheUpdates, 1);
    EXPECT_FALSE(LogLinesWith(u"Changing configuration for sending printer properties to T.").empty());

    local.UpdateValues([](ConfigurationValues& v) {
        v.SelectedPrinter = u"Copied";
        v.UseWDefault = 0;
        v.Port = 4999;
    });
    // The cast selects the assignment of the base class, which copies the shared values.
    // SendProperties goes from the TRUE set above to the 0 in local. As the target is the
    // application's record, the assignment also passes on the new printer name. The single entry
    // checked below shows that the UpdateValues call on local passed nothing on.
    static_cast<CConfiguration&>(*configuration) = local;
    EXPECT_EQ(configuration->Get(&ConfigurationValues::Port), 4999u);
    EXPECT_EQ(configuration->Get(&ConfigurationValues::SendProperties), 0u);
    EXPECT_EQ(application.defaultPrinters, std::vector<std::u16string>{u"Copied"});

    // Writes 0 to the machine key and tells the list to disable its printers. The record keeps its
    // old value, so the registry and the record differ after this call.
    EXPECT_TRUE(configuration->SetDefPrinterStateInRegistry(0, TRUE));
    EXPECT_EQ(kv::test::AsDword(ReadRegValue(HKEY_LOCAL_MACHINE, kClient, u"DefPrintState")), 0u);
    EXPECT_EQ(application.enabled, std::vector<BOOL>{FALSE});
    EXPECT_TRUE(configuration->IsDefPrintStateEnabled());  // the record's field is left alone
    EXPECT_FALSE(configuration->IsMobileClient());
    EXPECT_EQ(configuration->UpdateClientFlags(), 0u);
}

// Both texts always change together before a Load, so a reader must see either the two A values or
// the two B values. One of each means that it read in the middle of a rewrite.
TEST_F(ConfigTest, ReadersSeeAConsistentRecordWhileLoadRewritesIt) {
    SetText(User, u"SelectedPrinter", u"Printer A");
    SetText(User, u"CertName", u"Cert A");
    auto configuration = Loaded();
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                // One call copies the whole record. Two separate Get calls could fall on either
                // side of a Load and report a mixture that the record never held.
                const ConfigurationValues v = configuration->GetValues();
                if ((v.SelectedPrinter == u"Printer A") != (v.CertName == u"Cert A")) ++mixed;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // Odd rounds write the A values. The last round is 19, so the record ends with Printer A,
        // which the final check expects.
        const bool a = round % 2 == 1;
        SetText(User, u"SelectedPrinter", a ? u"Printer A" : u"Printer B");
        SetText(User, u"CertName", a ? u"Cert A" : u"Cert B");
        configuration->Load();
    }
    // Must come before the joins, because the readers loop until they see it. The joins must in
    // turn come before the test ends, since the threads use its local variables by reference.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(configuration->Get(&ConfigurationValues::SelectedPrinter), u"Printer A");
}

}  // namespace
