// Registry key and value classes: open, enumerate, watch, read, write, and what they log.
#include <gtest/gtest.h>

#include <functional>

#include "foundation/RegKey.h"
#include "foundation/RegValue.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/kernel.h"
#include "tests/interface/registry.h"

namespace {

using kv::test::WriteRegDword;
using kv::test::WriteRegText;
using kv::test::WriteRegValue;

// Exercises CKvRegKey and CKvRegValue on one user key that the base fixture creates before each
// test. The value tests derive from the key tests and add an open key, whose handle is passed to
// the CKvRegValue objects. Data is mostly put in by raw helpers and read through the classes, and
// saved values are read back raw, so the classes are not checked only against themselves. Log line
// counts separate failures that are reported from those that stay silent.
constexpr const char16_t* kPath = u"Software\\KvRegTest";

class RegKeyTest : public kv::test::RegistryTestBase {
protected:
    void SetUp() override { kv::test::CreateRegKey(HKEY_CURRENT_USER, kPath); }
};

TEST_F(RegKeyTest, MissingKeyLogsAtLevelFourAndStaysClosed) {
    CKvRegKey key(HKEY_CURRENT_USER, u"Software\\Missing");
    // Counted after construction, so that the one added line belongs to Open. It is logged as
    // _INF_, since a missing key is not treated as an error.
    const size_t before = LogLineCount();
    EXPECT_FALSE(key.Open(FALSE, KEY_READ));
    const auto lines = LogLinesWith(u"RegOpenKeyEx/RegCreateKeyEx Software\\Missing failed with error 2.");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::u16string::npos, lines[0].find(u"_INF_"));
    EXPECT_EQ(before + 1, LogLineCount());
    EXPECT_FALSE(key.IsOpen());

    // A valid event leaves the closed key as the only reason for NotifyChanges to refuse.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(key.NotifyChanges(FALSE, REG_NOTIFY_CHANGE_LAST_SET, event));
    EXPECT_FALSE(key.DeleteValue(u"x"));
    CloseHandle(event);

    // The object can be opened again after a failure; TRUE makes Open create the missing key.
    EXPECT_TRUE(key.Open(TRUE, KEY_ALL_ACCESS));  // create
    EXPECT_EQ(static_cast<REGSAM>(KEY_ALL_ACCESS), key.GetAccess());
}

TEST_F(RegKeyTest, CopiesShareTheHandleAndTheLastOneClosesIt) {
    CKvRegKey key(HKEY_CURRENT_USER, kPath);
    ASSERT_TRUE(key.Open(FALSE, KEY_READ | KEY_WRITE));
    // Keeps the raw handle value, because both holders have let go of it by the time it is tested.
    const HKEY handle = key.GetHandle();
    {
        CKvRegKey copy = key;
        EXPECT_EQ(handle, copy.GetHandle());
        key.Open(FALSE, KEY_READ);  // reopening releases this holder only
    }
    // The copy was the last holder of the first handle: it is closed now.
    DWORD value = 1;
    // The handle was opened with KEY_WRITE, so the write can fail only because it is closed. The
    // second open took place while the copy still held this handle, so the new handle cannot have
    // the same value.
    EXPECT_NE(ERROR_SUCCESS, RegSetValueExW(handle, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4));
    EXPECT_TRUE(key.IsOpen());
}

TEST_F(RegKeyTest, EnumKeyOpensEachSubkeyAndEndsSilently) {
    // Created in reverse order, so index 0 giving "Alpha" shows that the order of creation does
    // not decide the index.
    kv::test::CreateRegKey(HKEY_CURRENT_USER, u"Software\\KvRegTest\\Beta");
    kv::test::CreateRegKey(HKEY_CURRENT_USER, u"Software\\KvRegTest\\Alpha");
    CKvRegKey key(HKEY_CURRENT_USER, kPath);
    ASSERT_TRUE(key.Open(FALSE, KEY_READ));
    // Starts without parent or path; EnumKey fills in both. The same object takes the second
    // subkey too, so each call has to replace what it held.
    CKvRegKey sub(nullptr, nullptr);
    ASSERT_TRUE(key.EnumKey(0, sub, KEY_READ));
    EXPECT_EQ(u"Alpha", sub.GetPath());
    // The subkey's path is just its name, relative to the handle of the enumerated key.
    EXPECT_EQ(key.GetHandle(), sub.GetParent());
    ASSERT_TRUE(key.EnumKey(1, sub, KEY_READ));
    EXPECT_EQ(u"Beta", sub.GetPath());

    // Index 2 is past the two subkeys. That is the normal end of a loop, so it gives FALSE without
    // a log line.
    const size_t before = LogLineCount();
    EXPECT_FALSE(key.EnumKey(2, sub, KEY_READ));
    EXPECT_EQ(before, LogLineCount());

    CKvRegKey closed(HKEY_CURRENT_USER, kPath);
    EXPECT_FALSE(closed.EnumKey(0, sub, KEY_READ));
}

TEST_F(RegKeyTest, NotificationSignalsOncePerArming) {
    CKvRegKey key(HKEY_CURRENT_USER, kPath);
    ASSERT_TRUE(key.Open(FALSE, KEY_READ | KEY_WRITE));
    // The event resets itself: a successful wait clears it, so the next wait sees only a new
    // signal.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(key.NotifyChanges(FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr));
    ASSERT_TRUE(key.NotifyChanges(FALSE, REG_NOTIFY_CHANGE_LAST_SET, event));
    WriteRegDword(HKEY_CURRENT_USER, kPath, u"a", 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 1000));
    WriteRegDword(HKEY_CURRENT_USER, kPath, u"a", 2);  // not armed any more
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 50));
    // One call covers one change, so a watcher must arm again after each signal or it misses what
    // follows.
    ASSERT_TRUE(key.NotifyChanges(FALSE, REG_NOTIFY_CHANGE_LAST_SET, event));
    WriteRegDword(HKEY_CURRENT_USER, kPath, u"a", 3);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 1000));
    CloseHandle(event);
}

TEST_F(RegKeyTest, DeleteValueOfAMissingValueIsAnError) {
    WriteRegDword(HKEY_CURRENT_USER, kPath, u"gone", 1);
    CKvRegKey key(HKEY_CURRENT_USER, kPath);
    ASSERT_TRUE(key.Open(FALSE, KEY_READ | KEY_WRITE));
    EXPECT_TRUE(key.DeleteValue(u"gone"));
    EXPECT_FALSE(key.DeleteValue(u"gone"));
    // Only the second delete logs, with error 2. Unlike a missing key or a missing value on load,
    // this is reported as a failure.
    EXPECT_EQ(1u, LogLinesWith(u"RegDeleteValue failed with error 2.").size());
}

class RegValueTest : public RegKeyTest {
protected:
    void SetUp() override {
        RegKeyTest::SetUp();
        // The base SetUp has to run first, since Open with FALSE does not create the key. A fatal
        // failure here makes the framework skip the test body, so the tests use the handle without
        // checking it.
        ASSERT_TRUE(key.Open(FALSE, KEY_READ | KEY_WRITE));
    }
    CKvRegKey key{HKEY_CURRENT_USER, kPath};
};

TEST_F(RegValueTest, LoadGivesTypedDataAndNullWhereTheTypeDoesNotFit) {
    WriteRegDword(HKEY_CURRENT_USER, kPath, u"Number", 0x12345678);
    WriteRegText(HKEY_CURRENT_USER, kPath, u"Text", std::u16string(u"abc") + u'\0');
    WriteRegText(HKEY_CURRENT_USER, kPath, u"Empty", u"");
    WriteRegText(HKEY_CURRENT_USER, kPath, u"Expand", std::u16string(u"%X%") + u'\0', REG_EXPAND_SZ);
    WriteRegText(HKEY_CURRENT_USER, kPath, u"Multi", std::u16string(u"a\0b\0\0", 5), REG_MULTI_SZ);

    struct Case {
        const char16_t* name;
        DWORD type;
        DWORD size;
        DWORD dword;
        const char16_t* text;  // null: GetString gives null
    };
    // Sizes are stored bytes: "abc" and its NUL make 8. GetString gives null for a number, for
    // REG_EXPAND_SZ and for text without any bytes. For a multi-string it stops at the first NUL,
    // giving "a" of 10 bytes. GetDword gives 0 for every type here but REG_DWORD.
    const Case cases[] = {
        {u"Number", REG_DWORD, 4, 0x12345678, nullptr},
        {u"Text", REG_SZ, 8, 0, u"abc"},
        {u"Empty", REG_SZ, 0, 0, nullptr},
        {u"Expand", REG_EXPAND_SZ, 8, 0, nullptr},
        {u"Multi", REG_MULTI_SZ, 10, 0, u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::test::Narrow(c.name));
        CKvRegValue value(key.GetHandle(), c.name);
        ASSERT_TRUE(value.Load());
        EXPECT_EQ(c.type, value.GetType());
        EXPECT_EQ(c.size, value.GetDataSize());
        EXPECT_EQ(c.dword, value.GetDword());
        if (c.text == nullptr) {
            EXPECT_EQ(nullptr, value.GetString());
        } else {
            ASSERT_NE(nullptr, value.GetString());
            EXPECT_EQ(std::u16string(c.text), value.GetString());
        }
    }
}

TEST_F(RegValueTest, DataStoredWithoutTerminatorOrShortIsNeverReadPastItsEnd) {
    WriteRegText(HKEY_CURRENT_USER, kPath, u"Bare", u"abc");                  // 6 bytes, no NUL
    WriteRegText(HKEY_CURRENT_USER, kPath, u"BareMulti", u"ab", REG_MULTI_SZ);  // no terminators at all
    // One whole character and half of another: the size stays at 3, and the first character must
    // still be readable.
    const BYTE odd[] = {'x', 0, 'y'};
    WriteRegValue(HKEY_CURRENT_USER, kPath, u"Odd", REG_SZ, odd, sizeof(odd));
    // Read as a partial number, these bytes would give 0x0105. The test wants 0, so a dword counts
    // only with all its bytes.
    const BYTE shortDword[] = {0x05, 0x01};
    WriteRegValue(HKEY_CURRENT_USER, kPath, u"Short", REG_DWORD, shortDword, sizeof(shortDword));

    CKvRegValue bare(key.GetHandle(), u"Bare");
    ASSERT_TRUE(bare.Load());
    EXPECT_EQ(6u, bare.GetDataSize());
    // The string constructor reads up to a NUL that the registry does not hold, so the class must
    // supply one after the data, without counting it in the 6 bytes.
    EXPECT_EQ(u"abc", std::u16string(bare.GetString()));
    CKvRegValue multi(key.GetHandle(), u"BareMulti");
    ASSERT_TRUE(multi.Load());
    EXPECT_EQ(u"ab", std::u16string(multi.GetString()));
    CKvRegValue oddValue(key.GetHandle(), u"Odd");
    ASSERT_TRUE(oddValue.Load());
    EXPECT_EQ(3u, oddValue.GetDataSize());
    EXPECT_EQ(u'x', oddValue.GetString()[0]);
    CKvRegValue shortValue(key.GetHandle(), u"Short");
    ASSERT_TRUE(shortValue.Load());
    EXPECT_EQ(2u, shortValue.GetDataSize());
    EXPECT_EQ(0u, shortValue.GetDword());
}

TEST_F(RegValueTest, MissingValueIsFalseWithoutALineOtherErrorsAreLogged) {
    CKvRegValue value(key.GetHandle(), u"Missing");
    // An absent value is an ordinary answer: no line is logged and the type stays REG_NONE.
    const size_t before = LogLineCount();
    EXPECT_FALSE(value.Load());
    EXPECT_EQ(before, LogLineCount());
    EXPECT_EQ(REG_NONE, value.GetType());

    WriteRegDword(HKEY_CURRENT_USER, kPath, u"Present", 1);
    // The value exists, so error 5 can only come from the fault, which is used up by this one
    // query.
    kv::platform::registry::InjectFault({kv::platform::registry::Function::RegQueryValueExW, {}, ERROR_ACCESS_DENIED, 1});
    CKvRegValue denied(key.GetHandle(), u"Present");
    EXPECT_FALSE(denied.Load());
    EXPECT_EQ(1u, LogLinesWith(u"RegQueryValueEx failed with error 5.").size());
    EXPECT_EQ(0u, denied.GetDataSize());

    // Without a key handle, loading, saving and enumerating all give FALSE.
    CKvRegValue noKey(nullptr, u"Present");
    EXPECT_FALSE(noKey.Load());
    EXPECT_FALSE(noKey.SaveDword(1));
    EXPECT_FALSE(noKey.EnumValue(0));
}

TEST_F(RegValueTest, EnumValueGrowsItsBufferToTheExactSize) {
    const std::basic_string<BYTE> big(300, 0xAB);
    WriteRegValue(HKEY_CURRENT_USER, kPath, u"Big", REG_BINARY, big.data(), 300);
    WriteRegDword(HKEY_CURRENT_USER, kPath, u"Small", 9);

    // No name is given, because EnumValue sets it from the value found.
    CKvRegValue value(key.GetHandle(), nullptr);
    ASSERT_TRUE(value.EnumValue(0));
    EXPECT_EQ(u"Big", value.GetName());
    EXPECT_EQ(REG_BINARY, value.GetType());
    ASSERT_EQ(300u, value.GetDataSize());
    // Comparing all 300 bytes shows that nothing was lost while the buffer grew.
    EXPECT_EQ(big, std::basic_string<BYTE>(value.GetData(), 300));
    // The same object now takes a much smaller value. GetDword gives 9 only if the size and type
    // of the large one are replaced.
    ASSERT_TRUE(value.EnumValue(1));
    EXPECT_EQ(u"Small", value.GetName());
    EXPECT_EQ(9u, value.GetDword());

    const size_t before = LogLineCount();
    EXPECT_FALSE(value.EnumValue(2));
    EXPECT_EQ(before, LogLineCount());
    // Running past the end also clears the previous value, so old data cannot be taken for a new
    // result.
    EXPECT_EQ(0u, value.GetDataSize());
}

TEST_F(RegValueTest, SaveWritesTheDocumentedBytes) {
    struct Case {
        const char* what;
        std::function<BOOL(CKvRegValue&)> save;
        DWORD type;
        size_t bytes;
    };
    // "abc" is stored with its terminator, 8 bytes. Null text keeps the value as REG_SZ with no
    // bytes; it does not delete it, as WriteProfileString of CMyRegistry does.
    const Case cases[] = {
        {"three characters", [](CKvRegValue& v) { return v.SaveString(u"abc"); }, REG_SZ, 8},
        {"null text", [](CKvRegValue& v) { return v.SaveString(nullptr); }, REG_SZ, 0},
        {"dword", [](CKvRegValue& v) { return v.SaveDword(5); }, REG_DWORD, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKvRegValue value(key.GetHandle(), u"Saved");
        ASSERT_TRUE(c.save(value));
        EXPECT_EQ(c.type, value.GetType());
        EXPECT_EQ(c.bytes, value.GetDataSize());
        // The stored value is read back as well, since the object's own type and size alone would
        // not prove that anything was written.
        const auto stored = kv::test::ReadRegValue(HKEY_CURRENT_USER, kPath, u"Saved");
        EXPECT_EQ(ERROR_SUCCESS, stored.result);
        EXPECT_EQ(c.type, stored.type);
        EXPECT_EQ(c.bytes, stored.data.size());
    }
}

TEST_F(RegValueTest, EmptyNameIsTheDefaultValue) {
    // Written under an empty name and read back under a null one, both raw and through the class:
    // the two names mean the same value.
    CKvRegValue value(key.GetHandle(), u"");
    ASSERT_TRUE(value.SaveString(u"default"));
    const auto stored = kv::test::ReadRegValue(HKEY_CURRENT_USER, kPath, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, stored.result);
    CKvRegValue reread(key.GetHandle(), nullptr);
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(u"default", std::u16string(reread.GetString()));
}

TEST_F(RegValueTest, FailedWriteThroughAReadOnlyKeyClearsAndLogs) {
    // A second key object on the same path, because the fixture's key is writable and the save
    // would succeed through it.
    CKvRegKey readOnly(HKEY_CURRENT_USER, kPath);
    ASSERT_TRUE(readOnly.Open(FALSE, KEY_READ));
    CKvRegValue value(readOnly.GetHandle(), u"x");
    EXPECT_FALSE(value.SaveDword(1));
    // A failed save leaves the object empty, so it does not hold the number that never reached the
    // registry.
    EXPECT_EQ(REG_NONE, value.GetType());
    EXPECT_EQ(1u, LogLinesWith(u"RegSetValue failed with error 5.").size());
}

}  // namespace
