// The profile registry on the Client key: opening in each hive, integers kept as text, strings.
#include <gtest/gtest.h>

#include "foundation/MessageBoxService.h"
#include "foundation/MyReg.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/msgbox.h"
#include "tests/interface/msgbox.h"
#include "tests/interface/registry.h"

namespace {

using kv::platform::registry::Fault;
using kv::platform::registry::Function;
using kv::platform::registry::MachineHiveAccess;
using kv::platform::registry::SetMachineHiveAccess;
using kv::test::ReadRegValue;
using kv::test::WriteRegText;
using kv::test::WriteRegValue;

// Checks CMyRegistry by comparing what its calls return with the type and bytes that raw API
// helpers then find in the registry. The fixture's instance starts closed, so a case that reads or
// writes through it calls OpenUser first, which also creates the user key. Cases about the machine
// hive build their own instance and set the access that hive grants before opening it. Injected
// faults and log line counts reach the paths where a registry call fails.
constexpr const char16_t* kClient = u"SOFTWARE\\Kelvane\\Client";

class MyRegTest : public kv::test::RegistryTestBase {
protected:
    // The user instance, open for writing.
    void OpenUser() {
        // A failed ASSERT in this helper returns from the helper only, so the calling test carries
        // on with a closed instance and its own checks then fail as well.
        ASSERT_EQ(ERROR_SUCCESS, reg.Initialize(CMyRegistry::kUser));
        ASSERT_TRUE(reg.IsOpen());
        ASSERT_TRUE(reg.IsWritable());
    }
    CMyRegistry reg;
};

TEST_F(MyRegTest, UserHiveGetsItsKeysCreatedAndOpensWritable) {
    // The parent key must be absent at the start, otherwise the later open would not prove that
    // Initialize created the path. The helper's result here comes from its failed RegOpenKeyExW,
    // before any value is queried.
    ASSERT_EQ(ERROR_FILE_NOT_FOUND, ReadRegValue(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane", nullptr).result);
    OpenUser();
    EXPECT_FALSE(reg.HasFailed());
    EXPECT_EQ(HKEY_CURRENT_USER, reg.GetRoot());
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kClient, 0, KEY_READ, &key));
    RegCloseKey(key);
    EXPECT_EQ(1u, LogLinesWith(u"key does not exist").size());
}

TEST_F(MyRegTest, MachineHiveOfANormalUserOpensReadOnlyOrFails) {
    // The log's settings already created the machine Client key.
    SetMachineHiveAccess(MachineHiveAccess::ReadOnly);
    CMyRegistry machine;
    EXPECT_EQ(ERROR_SUCCESS, machine.Initialize(CMyRegistry::kMachine));
    EXPECT_TRUE(machine.IsOpen());
    // A refused write access is not an error: Initialize returns success and keeps a key for
    // reading, so IsWritable is the only one of these checks that tells the two kinds of open
    // apart.
    EXPECT_FALSE(machine.IsWritable());
    EXPECT_FALSE(machine.HasFailed());
    // The line is expected once although the key exists and has opened, so this text in a log is
    // no proof of a missing key.
    EXPECT_EQ(1u, LogLinesWith(u"key does not exist").size());
    EXPECT_FALSE(machine.WriteProfileInt(u"x", 1));

    // Without the key nothing is created in the machine hive, even for an administrator.
    SetMachineHiveAccess(MachineHiveAccess::ReadWrite);
    // Removing the whole tree also takes away the Client key. Write access is granted again by
    // now, so the failure below can only come from the absent key.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane"));
    CMyRegistry missing;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, missing.Initialize(CMyRegistry::kMachine));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(missing.HasFailed());
    // Looks one level above kClient, so that a path created only in part would be noticed too.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadRegValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane", nullptr).result);
    // An instance whose open failed still answers reads, with the caller's default.
    EXPECT_EQ(7u, missing.GetProfileInt(u"Port", 7));
}

TEST_F(MyRegTest, UnknownRootSelectorFails) {
    // The test pins no particular error code, only that the result is not success and that the
    // instance stays closed with a null root.
    EXPECT_NE(ERROR_SUCCESS, reg.Initialize(3));
    EXPECT_TRUE(reg.HasFailed());
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_EQ(nullptr, reg.GetRoot());
}

TEST_F(MyRegTest, GetProfileIntReadsNumbersAndTurnsDecimalTextIntoADword) {
    OpenUser();
    // Every row is stored under the same name, replacing what the previous row left. A result of
    // 99 means the default came back.
    struct Case {
        const char* what;
        DWORD type;
        std::basic_string<BYTE> data;
        DWORD result;
        DWORD typeAfter;  // the value's type afterwards
    };
    // Copies size() * 2 bytes, which leaves out the terminator, so rows that want one stored
    // append u'\0' themselves: "42" with it is 6 bytes, while the unterminated "12" is 4 bytes and
    // is refused.
    const auto text = [](std::u16string t) {
        return std::basic_string<BYTE>(reinterpret_cast<const BYTE*>(t.data()), t.size() * 2);
    };
    const auto dword = [](DWORD v) { return std::basic_string<BYTE>(reinterpret_cast<const BYTE*>(&v), 4); };
    // Conversion skips leading blanks and stops at the first character that is no digit, so "
    // \t-12abc" gives -12, returned as 0xFFFFFFF4. Values outside the signed 32-bit range clamp to
    // its ends. Text without digits, even with no bytes at all, counts as 0 and not as the
    // default. The length limit is 19 characters plus terminator, 40 bytes; one character more
    // yields the default and leaves the text alone.
    const Case cases[] = {
        {"dword", REG_DWORD, dword(7), 7, REG_DWORD},
        {"short dword", REG_DWORD, {7, 0}, 99, REG_DWORD},
        {"decimal text", REG_SZ, text(std::u16string(u"42") + u'\0'), 42, REG_DWORD},
        {"blanks, sign, trailing junk", REG_SZ, text(std::u16string(u" \t-12abc") + u'\0'), static_cast<DWORD>(-12),
         REG_DWORD},
        {"too large saturates", REG_SZ, text(std::u16string(u"99999999999") + u'\0'), 0x7FFFFFFFu, REG_DWORD},
        {"too small saturates", REG_SZ, text(std::u16string(u"-99999999999") + u'\0'), 0x80000000u, REG_DWORD},
        {"no digits", REG_SZ, text(std::u16string(u"abc") + u'\0'), 0, REG_DWORD},
        {"empty text", REG_SZ, {}, 0, REG_DWORD},
        {"19 characters", REG_SZ, text(std::u16string(u"0000000000000000042") + u'\0'), 42, REG_DWORD},
        {"20 characters", REG_SZ, text(std::u16string(u"00000000000000000042") + u'\0'), 99, REG_SZ},
        {"unterminated text", REG_SZ, text(u"12"), 99, REG_SZ},
        {"odd byte count", REG_SZ, {'1', 0, 0}, 99, REG_SZ},
        {"binary", REG_BINARY, dword(7), 99, REG_BINARY},
        {"expand text", REG_EXPAND_SZ, text(std::u16string(u"5") + u'\0'), 99, REG_EXPAND_SZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRegValue(HKEY_CURRENT_USER, kClient, u"Value", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        EXPECT_EQ(c.result, reg.GetProfileInt(u"Value", 99));
        const auto stored = ReadRegValue(HKEY_CURRENT_USER, kClient, u"Value");
        EXPECT_EQ(c.typeAfter, stored.type);
        // Checks the rewritten number only where text was converted. The short dword row also ends
        // as REG_DWORD, but it still holds two bytes, for which AsDword gives 0 and not the
        // returned 99.
        if (c.typeAfter == REG_DWORD && c.type == REG_SZ) {
            EXPECT_EQ(c.result, kv::test::AsDword(stored));
        }
    }
    EXPECT_EQ(99u, reg.GetProfileInt(u"Missing", 99));
}

TEST_F(MyRegTest, DecimalTextSurvivesWhenItCannotBeRewritten) {
    // A read-only key yields the default and keeps the text.
    WriteRegText(HKEY_LOCAL_MACHINE, kClient, u"Port", std::u16string(u"4100") + u'\0');
    // Access is cut after WriteRegText, which needs a writable key, and before Initialize, which
    // settles what the instance may do.
    SetMachineHiveAccess(MachineHiveAccess::ReadOnly);
    CMyRegistry machine;
    machine.Initialize(CMyRegistry::kMachine);
    ASSERT_FALSE(machine.IsWritable());
    EXPECT_EQ(4000u, machine.GetProfileInt(u"Port", 4000));
    EXPECT_EQ(REG_SZ, ReadRegValue(HKEY_LOCAL_MACHINE, kClient, u"Port").type);

    // A writable key whose write fails keeps the text too: it is not deleted before the write.
    OpenUser();
    WriteRegText(HKEY_CURRENT_USER, kClient, u"Port", std::u16string(u"4100") + u'\0');
    // The fault serves a single call, so it has to be set after WriteRegText, whose own
    // RegSetValueExW would otherwise use it up.
    kv::platform::registry::InjectFault({Function::RegSetValueExW, {}, ERROR_DISK_FULL, 1});
    EXPECT_EQ(4000u, reg.GetProfileInt(u"Port", 4000));
    const auto stored = ReadRegValue(HKEY_CURRENT_USER, kClient, u"Port");
    EXPECT_EQ(REG_SZ, stored.type);
    // Four digits and the terminator at two bytes each: the text is complete, not cut or emptied
    // by the failed write.
    EXPECT_EQ(10u, stored.data.size());
    EXPECT_EQ(4100u, reg.GetProfileInt(u"Port", 4000));  // the next read converts it
    EXPECT_EQ(REG_DWORD, ReadRegValue(HKEY_CURRENT_USER, kClient, u"Port").type);
}

TEST_F(MyRegTest, WritesReplaceValuesOfOtherTypesAndNullTextDeletes) {
    OpenUser();
    WriteRegText(HKEY_CURRENT_USER, kClient, u"Mode", std::u16string(u"abc") + u'\0');
    EXPECT_TRUE(reg.WriteProfileInt(u"Mode", 3));
    auto stored = ReadRegValue(HKEY_CURRENT_USER, kClient, u"Mode");
    EXPECT_EQ(REG_DWORD, stored.type);
    EXPECT_EQ(3u, kv::test::AsDword(stored));

    // A first write that fails is followed by a delete and a second write.
    kv::platform::registry::InjectFault({Function::RegSetValueExW, {}, ERROR_ACCESS_DENIED, 1});
    EXPECT_TRUE(reg.WriteProfileInt(u"Mode", 4));
    EXPECT_EQ(4u, kv::test::AsDword(ReadRegValue(HKEY_CURRENT_USER, kClient, u"Mode")));
    // With the delete refused too, the call gives FALSE. The write fault covers one call only, so
    // a second write would have gone through: a failed delete ends the attempt.
    kv::platform::registry::InjectFault({Function::RegSetValueExW, {}, ERROR_ACCESS_DENIED, 1});
    kv::platform::registry::InjectFault({Function::RegDeleteValueW, {}, ERROR_ACCESS_DENIED, 1});
    EXPECT_FALSE(reg.WriteProfileInt(u"Mode", 5));

    EXPECT_TRUE(reg.WriteProfileString(u"Name", u"abc"));
    stored = ReadRegValue(HKEY_CURRENT_USER, kClient, u"Name");
    EXPECT_EQ(REG_SZ, stored.type);
    // Three characters plus the terminator, which WriteProfileString stores with the text.
    EXPECT_EQ(8u, stored.data.size());
    EXPECT_TRUE(reg.ValueExists(u"Name"));
    EXPECT_TRUE(reg.WriteProfileString(u"Name", nullptr));
    EXPECT_FALSE(reg.ValueExists(u"Name"));
    // Deleting reports whether something was removed, so a repeat gives FALSE, through null text
    // and through DeleteValue alike.
    EXPECT_FALSE(reg.WriteProfileString(u"Name", nullptr));
    EXPECT_FALSE(reg.DeleteValue(u"Name"));

    // Never initialized, so it has no key: writes are refused and lookups find nothing.
    CMyRegistry closed;
    EXPECT_FALSE(closed.WriteProfileInt(u"Mode", 1));
    EXPECT_FALSE(closed.WriteProfileString(u"Mode", u"x"));
    EXPECT_FALSE(closed.ValueExists(u"Mode"));
}

TEST_F(MyRegTest, GetProfileStringCountsCharactersAndFallsBackToTheDefault) {
    OpenUser();
    WriteRegText(HKEY_CURRENT_USER, kClient, u"Text", std::u16string(u"abc") + u'\0');
    WriteRegText(HKEY_CURRENT_USER, kClient, u"Bare", u"abc");
    // The explicit length 5 keeps the embedded NULs; built from the literal alone, the string
    // would end after "a". The next value leaves out the closing NULs and is expected to be
    // rejected.
    WriteRegText(HKEY_CURRENT_USER, kClient, u"Multi", std::u16string(u"a\0b\0\0", 5), REG_MULTI_SZ);
    WriteRegText(HKEY_CURRENT_USER, kClient, u"BadMulti", std::u16string(u"a\0b", 3), REG_MULTI_SZ);
    kv::test::WriteRegDword(HKEY_CURRENT_USER, kClient, u"Number", 5);

    struct Case {
        const char16_t* name;
        DWORD size;
        DWORD result;
        std::u16string text;
    };
    // Results count characters with terminators: "abc" is 4, "default" is 8, the multi-string 5. A
    // result above the given size means that the value did not fit, as with 4 for size 3. A
    // default that is too long is cut instead and never exceeds the size: "def" and its NUL make
    // 4.
    const Case cases[] = {
        {u"Text", 10, 4, u"abc"},
        {u"Text", 3, 4, u""},          // does not fit: the value's size in characters
        {u"Bare", 10, 8, u"default"},  // stored without its terminator: the default
        {u"Multi", 10, 5, std::u16string(u"a\0b\0\0", 5)},
        {u"BadMulti", 10, 8, u"default"},
        {u"Number", 10, 8, u"default"},
        {u"Missing", 10, 8, u"default"},
        {u"Missing", 4, 4, u"def"},  // the default cut to fit, terminated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::test::Narrow(c.name) + " size " + std::to_string(c.size));
        WCHAR buffer[16];
        // The filler makes untouched characters visible. The array has 16 elements and the largest
        // size passed is 10, so the element at c.size is a guard inside the array.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(c.result, reg.GetProfileString(c.name, u"default", buffer, c.size));
        // Leaves out the row whose value does not fit (4 > 3), where only the returned size
        // matters.
        if (!c.text.empty() || c.result <= c.size) {
            EXPECT_EQ(c.text, std::u16string(buffer, c.text.size()));
            // A multi-string row already compares its NULs as part of the text, so the separate
            // terminator check is for plain strings.
            if (c.text.find(u'\0') == std::u16string::npos) {
                EXPECT_EQ(u'\0', buffer[c.text.size()]);
            }
        }
        EXPECT_EQ(u'#', buffer[c.size]);  // nothing written past the buffer
    }
    EXPECT_EQ(4u, reg.GetProfileString(u"Text", u"default", nullptr, 0));  // size query
}

TEST_F(MyRegTest, GetProfileStringWithoutANameShowsAnOkBox) {
    // The box log outlives a single test, so it is emptied first to make the count of one exact,
    // and again at the end for later tests.
    kv::platform::ResetMessageBoxesForTesting();
    OpenUser();
    // Starts with a character other than NUL, so the check below proves that the call emptied the
    // buffer.
    WCHAR buffer[8] = {u'x'};
    EXPECT_EQ(0u, reg.GetProfileString(nullptr, u"default", buffer, 8));
    EXPECT_EQ(u'\0', buffer[0]);
    const auto boxes = kv::platform::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(u"Error: Enum not handled in GetProfileString!", boxes[0].text);
    EXPECT_EQ(u"Kelvane Client", boxes[0].caption);
    EXPECT_EQ(MB_OK, boxes[0].type);
    const auto lines = LogLinesWith(u"Messagebox text: Error: Enum not handled in GetProfileString!");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::u16string::npos, lines[0].find(u"_WRN_"));
    kv::platform::ResetMessageBoxesForTesting();
}

TEST_F(MyRegTest, MessageBoxGoesThroughTheInstalledService) {
    // The starting values differ from the expected ones: captionGiven is true until a null caption
    // arrives. IDCANCEL as the answer shows that the service's result reaches the caller.
    struct Recorder : IMessageBoxService {
        int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT, int) override {
            seen = text;
            captionGiven = caption != nullptr;
            seenType = type;
            return IDCANCEL;
        }
        std::u16string seen;
        bool captionGiven = true;
        UINT seenType = 0;
    } recorder;
    SetMessageBoxService(&recorder);
    EXPECT_EQ(IDCANCEL, KVMessageBox(u"hello", MB_OKCANCEL));
    // The service is a local object, so it must be taken out before the test returns, or a later
    // box would go to a dead pointer.
    SetMessageBoxService(nullptr);
    EXPECT_EQ(u"hello", recorder.seen);
    EXPECT_FALSE(recorder.captionGiven);
    EXPECT_EQ(MB_OKCANCEL, recorder.seenType);
}

TEST_F(MyRegTest, ValuesAreCopiedFromMachineToUserByEnumeration) {
    kv::test::WriteRegDword(HKEY_LOCAL_MACHINE, kClient, u"Copied", 11);
    CMyRegistry machine;
    machine.Initialize(CMyRegistry::kMachine);
    OpenUser();
    // The machine key can hold other values besides this one, so the index of "Copied" is not
    // assumed; the loop runs until the first result that is not success.
    for (DWORD index = 0;; ++index) {
        WCHAR name[256] = {};
        // The lengths go in as capacities and come back as actual sizes, so they are set anew in
        // each round. Otherwise a short value would leave too little room for the next.
        DWORD nameLength = 256;
        DWORD type = REG_NONE;
        BYTE data[1024] = {};
        DWORD size = sizeof(data);
        if (machine.EnumValue(index, name, &nameLength, &type, data, &size) != ERROR_SUCCESS) break;
        EXPECT_EQ(ERROR_SUCCESS, reg.SetValue(name, type, data, size));
    }
    EXPECT_EQ(11u, reg.GetProfileInt(u"Copied", 0));
}

}  // namespace
