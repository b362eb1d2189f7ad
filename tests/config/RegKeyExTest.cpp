// The policy-aware key list: the key opened first answers, wrong-typed answers stop the search.
#include <gtest/gtest.h>

#include <string>

#include "config/RegKeyEx.h"
#include "foundation/DebugLog.h"
#include "foundation/LogTestSupport.h"

namespace {

// Exercises a list of registry keys that is queried as if it were one key, and at the end the
// single key class. The tests store values directly through the registry API, open the policy key
// and then the normal key, and check the result, the data and m_nIndex, the position of the key
// that answered. A query walks the keys in the order they were opened: a missing value passes it
// on, while an unsuitable one normally ends it. Writes walk the same order until a key accepts
// them.
constexpr const char16_t* kPolicyPath = u"SOFTWARE\\Policies\\Kelvane\\Client";
constexpr const char16_t* kNormalPath = u"SOFTWARE\\Kelvane\\Client";

// Stores exactly the given type and byte count through a handle of its own, so malformed values
// can be made and the list under test can stay read-only. A failing ASSERT leaves only this
// helper; the calling test goes on.
void SetRaw(const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
    RegCloseKey(key);
}
void SetDword(const char16_t* path, const char16_t* name, DWORD value) {
    SetRaw(path, name, REG_DWORD, &value, sizeof(value));
}
// Adds no terminator. Callers append the NUL themselves where the stored value should have one,
// and the "Unterminated" value depends on that.
void SetText(const char16_t* path, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
    SetRaw(path, name, type, text.data(), static_cast<DWORD>(text.size() * sizeof(char16_t)));
}
// Creating a key that exists just opens it, so repeated calls do no harm.
void CreateKey(const char16_t* path) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
}

class RegKeyExPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both keys have to exist beforehand, since opening a missing key fails with
        // ERROR_FILE_NOT_FOUND.
        CreateKey(kPolicyPath);
        CreateKey(kNormalPath);
    }
    // The configuration's order: the policy key first, then the normal key.
    void OpenBoth(REGSAM policyAccess = KEY_READ, REGSAM normalAccess = KEY_READ) {
        // This order makes the policy key position 0 and the normal key position 1, which the
        // m_nIndex checks rely on.
        ASSERT_EQ(ERROR_SUCCESS, keys.Open(HKEY_CURRENT_USER, kPolicyPath, policyAccess));
        ASSERT_EQ(ERROR_SUCCESS, keys.Open(HKEY_CURRENT_USER, kNormalPath, normalAccess));
    }

    // Declared before keys, so the list is destroyed first.
    kv::test::TestStateFolder folder;
    CRegKeyExPolicy keys;
};

TEST_F(RegKeyExPolicyTest, DwordComesFromTheFirstKeyThatHoldsItAndWrongTypesStopTheSearch) {
    struct Case {
        const char* name;
        DWORD policyType;  // REG_NONE: the policy key lacks the value
        // Raw bytes instead of a number, so that a row can hold a length that does not fit its
        // type.
        std::basic_string<BYTE> policyData;
        LONG result;
        DWORD value;
        LONG index;
    };
    const DWORD p4100 = 4100;
    // Copies the four bytes in memory order: 4100 is 0x1004, stored as 04 10 00 00. The short row
    // holds just the first two of them.
    const auto bytes = [](const DWORD& v) { return std::basic_string<BYTE>(reinterpret_cast<const BYTE*>(&v), 4); };
    // A value of four bytes or fewer with the wrong type or length ends the search at index 0 with
    // ERROR_BAD_FORMAT. The eight-byte value does not: the search goes on and the normal key
    // answers 4200 at index 1.
    const Case cases[] = {
        {"policy wins", REG_DWORD, bytes(p4100), ERROR_SUCCESS, 4100, 0},
        {"policy lacks it", REG_NONE, {}, ERROR_SUCCESS, 4200, 1},
        {"policy holds four binary bytes", REG_BINARY, bytes(p4100), ERROR_BAD_FORMAT, 7, 0},
        {"policy holds a short DWORD", REG_DWORD, {0x04, 0x10}, ERROR_BAD_FORMAT, 7, 0},
        {"policy holds eight bytes", REG_QWORD, std::basic_string<BYTE>(8, 1), ERROR_SUCCESS, 4200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY policy = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kPolicyPath, 0, KEY_ALL_ACCESS, &policy));
        // Removes what the previous row stored; otherwise the REG_NONE row would still find a
        // policy value. On the first row there is nothing to delete, and the result is not looked
        // at.
        RegDeleteValueW(policy, u"Port");
        RegCloseKey(policy);
        if (c.policyType != REG_NONE)
            SetRaw(kPolicyPath, u"Port", c.policyType, c.policyData.data(), static_cast<DWORD>(c.policyData.size()));
        SetDword(kNormalPath, u"Port", 4200);
        // A new list for each row, so that m_nIndex cannot carry over from the row before.
        CRegKeyExPolicy list;
        ASSERT_EQ(ERROR_SUCCESS, list.Open(HKEY_CURRENT_USER, kPolicyPath, KEY_READ));
        ASSERT_EQ(ERROR_SUCCESS, list.Open(HKEY_CURRENT_USER, kNormalPath, KEY_READ));
        // A marker: 7 afterwards means that the failed query left the caller's variable alone.
        DWORD value = 7;
        EXPECT_EQ(c.result, list.QueryDWORDValue(u"Port", value));
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.index, list.m_nIndex);
    }
}

TEST_F(RegKeyExPolicyTest, StringValuesAreReadWholeAndNeverPastTheirData) {
    OpenBoth();
    // With its NUL this takes 1202 bytes, so the reader has to size its buffer by the value.
    const std::u16string longText(600, u'x');
    SetText(kPolicyPath, u"Long", longText + u'\0');
    // The length is given because a plain literal would end at the first NUL: 5 characters for
    // PCL5, 3 for PS and 1 for the closing NUL make 9.
    const std::u16string multi(u"PCL5\0PS\0\0", 9);
    SetText(kNormalPath, u"Classes", multi, REG_MULTI_SZ);
    SetText(kPolicyPath, u"Unterminated", u"abc");  // stored without its NUL
    SetText(kPolicyPath, u"Expand", std::u16string(u"%TEMP%\\x") + u'\0', REG_EXPAND_SZ);
    // Holds more text behind an inner NUL. A REG_SZ value ends at that NUL and gives "ab", while
    // REG_MULTI_SZ keeps everything.
    SetText(kPolicyPath, u"Cut", std::u16string(u"ab\0cd\0", 6));

    struct Case {
        const char16_t* name;
        std::u16string text;
        LONG index;
    };
    const Case cases[] = {
        {u"Long", longText, 0},
        {u"Classes", multi, 1},  // all characters, the NULs between the entries included
        {u"Unterminated", u"abc", 0},
        {u"Expand", u"%TEMP%\\x", 0},  // not expanded
        {u"Cut", u"ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::test::Narrow(c.name));
        std::u16string text = u"old";
        EXPECT_EQ(ERROR_SUCCESS, keys.QueryStringValue(c.name, text));
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(c.index, keys.m_nIndex);
    }
}

TEST_F(RegKeyExPolicyTest, StringQueryRefusesEmptyAndNonTextValuesAtTheFirstKeyThatHasThem) {
    OpenBoth();
    SetDword(kPolicyPath, u"Number", 5);
    // The normal key holds good text under both names, so ERROR_BAD_FORMAT can only mean that the
    // search ended at the policy key.
    SetText(kNormalPath, u"Number", std::u16string(u"five") + u'\0');
    SetRaw(kPolicyPath, u"Empty", REG_SZ, nullptr, 0);
    SetText(kNormalPath, u"Empty", std::u16string(u"full") + u'\0');

    std::u16string text = u"old";
    EXPECT_EQ(ERROR_BAD_FORMAT, keys.QueryStringValue(u"Number", text));
    // Unlike the DWORD query, a failed string query clears the output.
    EXPECT_EQ(u"", text);
    EXPECT_EQ(0, keys.m_nIndex);
    EXPECT_EQ(ERROR_BAD_FORMAT, keys.QueryStringValue(u"Empty", text));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, keys.QueryStringValue(u"Missing", text));
    // When no key has the value, the index stays at the last key asked.
    EXPECT_EQ(1, keys.m_nIndex);
}

TEST_F(RegKeyExPolicyTest, RawQueryStopsAtTheFirstKeyThatHasTheValue) {
    OpenBoth();
    SetText(kPolicyPath, u"Host", std::u16string(u"policy.example") + u'\0');
    SetText(kNormalPath, u"Host", std::u16string(u"n") + u'\0');
    SetText(kNormalPath, u"Only", std::u16string(u"n") + u'\0');

    BYTE buffer[8] = {};
    DWORD size = sizeof(buffer);
    // Too small a buffer still counts as finding the value. The policy text needs 15 characters
    // with its NUL, 30 bytes, while the 4 bytes of the normal key would have fitted.
    EXPECT_EQ(ERROR_MORE_DATA, keys.QueryValue(u"Host", buffer, size));
    EXPECT_EQ(30u, size);  // the needed size, not the shorter value of the normal key
    EXPECT_EQ(0, keys.m_nIndex);

    // The size goes in and out. The call above left 30 in it, which would claim more room than the
    // 8-byte buffer has.
    size = sizeof(buffer);
    EXPECT_EQ(ERROR_SUCCESS, keys.QueryValue(u"Only", buffer, size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(1, keys.m_nIndex);

    DWORD type = REG_NONE;
    EXPECT_TRUE(keys.ValueExists(u"Only", &type));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_FALSE(keys.ValueExists(u"Missing"));
}

TEST_F(RegKeyExPolicyTest, AnEmptyListAnswersOneForQueriesAndSixForWrites) {
    EXPECT_TRUE(keys.IsEmpty());
    std::u16string text;
    DWORD value = 0;
    BYTE buffer[4] = {};
    DWORD size = sizeof(buffer);
    DWORD index = 0;
    // ERROR_INVALID_FUNCTION is the 1 and ERROR_INVALID_HANDLE the 6 of the test's name; a caller
    // can tell an empty list from a missing value by them.
    EXPECT_EQ(ERROR_INVALID_FUNCTION, keys.QueryStringValue(u"Port", text));
    EXPECT_EQ(ERROR_INVALID_FUNCTION, keys.QueryDWORDValue(u"Port", value));
    EXPECT_EQ(ERROR_INVALID_FUNCTION, keys.QueryValue(u"Port", buffer, size));
    EXPECT_EQ(sizeof(buffer), size);
    EXPECT_EQ(ERROR_INVALID_FUNCTION, keys.EnumKey(index, text));
    EXPECT_FALSE(keys.ValueExists(u"Port"));
    EXPECT_EQ(ERROR_INVALID_HANDLE, keys.SetValue(u"Port", &value, sizeof(value), REG_DWORD));
    EXPECT_EQ(ERROR_INVALID_HANDLE, keys.SetStringValue(u"Name", u"x"));
    EXPECT_EQ(ERROR_SUCCESS, keys.Close());
}

TEST_F(RegKeyExPolicyTest, OpenFailureLeavesTheListAsItWas) {
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, keys.Open(HKEY_CURRENT_USER, u"SOFTWARE\\Missing", KEY_READ));
    EXPECT_TRUE(keys.IsEmpty());
    OpenBoth();
    EXPECT_FALSE(keys.IsEmpty());
    EXPECT_EQ(ERROR_SUCCESS, keys.Close());
    EXPECT_TRUE(keys.IsEmpty());
    // Closing also resets the index; -1 means that no key has answered.
    EXPECT_EQ(-1, keys.m_nIndex);
}

TEST_F(RegKeyExPolicyTest, WritesGoToTheFirstKeyThatAcceptsThem) {
    // The policy key is opened for reading only, so it refuses the write and the normal key at
    // position 1 takes it.
    OpenBoth(KEY_READ, KEY_READ | KEY_WRITE);
    EXPECT_EQ(ERROR_SUCCESS, keys.SetStringValue(u"Name", u"abc"));
    EXPECT_EQ(1, keys.m_nIndex);

    // A second list with just the normal key proves where the text landed.
    CRegKeyExPolicy normal;
    ASSERT_EQ(ERROR_SUCCESS, normal.Open(HKEY_CURRENT_USER, kNormalPath, KEY_READ));
    BYTE data[16] = {};
    DWORD size = sizeof(data);
    EXPECT_EQ(ERROR_SUCCESS, normal.QueryValue(u"Name", data, size));
    EXPECT_EQ(8u, size);  // the text and its terminator

    CRegKeyExPolicy readOnly;
    ASSERT_EQ(ERROR_SUCCESS, readOnly.Open(HKEY_CURRENT_USER, kPolicyPath, KEY_READ));
    const DWORD value = 1;
    // With no other key left to try, the refusal reaches the caller.
    EXPECT_EQ(ERROR_ACCESS_DENIED, readOnly.SetValue(u"Port", &value, sizeof(value), REG_DWORD));
}

TEST_F(RegKeyExPolicyTest, EnumerationListsOneKeyOnly) {
    // Created as B then A, while the names are expected back as "A;B;".
    CreateKey(u"SOFTWARE\\Kelvane\\Client\\B");
    CreateKey(u"SOFTWARE\\Kelvane\\Client\\A");
    OpenBoth();
    DWORD index = 0;
    std::u16string name;
    // The policy key can be enumerated but is empty: it is chosen, the normal key is never asked.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, keys.EnumKey(index, name));
    // The index advances even on the call that reports the end, so it counts calls and not names.
    EXPECT_EQ(1u, index);
    EXPECT_EQ(0, keys.m_nIndex);

    CRegKeyExPolicy normalFirst;
    // Opened the other way round, the list enumerates the normal key, and nothing from the policy
    // key is appended.
    ASSERT_EQ(ERROR_SUCCESS, normalFirst.Open(HKEY_CURRENT_USER, kNormalPath, KEY_READ));
    ASSERT_EQ(ERROR_SUCCESS, normalFirst.Open(HKEY_CURRENT_USER, kPolicyPath, KEY_READ));
    index = 0;
    std::u16string names;
    LONG result;
    while ((result = normalFirst.EnumKey(index, name)) == ERROR_SUCCESS) names += name + u";";
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, result);
    EXPECT_EQ(u"A;B;", names);
    // Two names and the closing ERROR_NO_MORE_ITEMS call.
    EXPECT_EQ(3u, index);

    SetDword(kNormalPath, u"V", 1);
    // Reset by hand, because the same variable was advanced by the EnumKey loop.
    index = 0;
    DWORD type = REG_NONE;
    EXPECT_EQ(ERROR_SUCCESS, normalFirst.EnumValue(index, name, &type));
    EXPECT_EQ(u"V", name);
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, normalFirst.EnumValue(index, name, &type));
}

TEST(RegKeyExTest, OpenKeepsTheOldKeyOnFailureAndNamesTheNewOne) {
    kv::test::TestStateFolder folder;
    // Logging has to be set up and reloaded before the first Open, as the messages are checked
    // below.
    folder.ConfigureLog(0xF);
    theDebugLog.ReloadForTesting();
    CreateKey(kNormalPath);

    CRegKeyEx key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, kNormalPath, KEY_READ));
    EXPECT_EQ(u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client", key.GetName());
    const HKEY held = key.GetKey();
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(HKEY_CURRENT_USER, u"SOFTWARE\\Missing", KEY_READ));
    // A failed Open leaves the earlier key open, with its handle and name unchanged.
    EXPECT_EQ(held, key.GetKey());
    EXPECT_EQ(u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client", key.GetName());
    // An ordinary opened handle has no name to look up here, so the result is empty and a log line
    // records the attempt.
    EXPECT_EQ(u"", CRegKeyEx::GetKeyName(key.GetKey()));

    const std::u16string log = kv::test::ReadLogText(folder.LogPath());
    EXPECT_NE(std::u16string::npos, log.find(u"CRegKeyEx::Open(HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client)"));
    EXPECT_NE(std::u16string::npos, log.find(u"SOFTWARE\\Missing, err: 2)"));
    EXPECT_NE(std::u16string::npos, log.find(u"GetKeyName from: 0x"));
    // theDebugLog outlives this test, so it is switched off again for the ones that follow.
    folder.ConfigureLog(0);
    theDebugLog.ReloadForTesting();
}

}  // namespace
