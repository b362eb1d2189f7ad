/*
 * Calls the registry functions and checks their status codes together with what they leave in
 * sizes, types, names and handles. The tests build keys through the fixture's helpers, then use
 * the raw functions wherever the exact status or output matters. Beyond reading and writing, they
 * cover access rights, enumeration, deletion, change notification and the limits on names and
 * data. Two tests also steer the registry itself, by restricting the machine hive and by injecting
 * errors. Size arguments go in as the room available and come back as the amount used or needed,
 * so they are set again before a variable is reused.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "RegistryTestSupport.h"
#include "tests/interface/registry.h"

using kv::test::Utf16Bytes;
namespace registry = kv::platform::registry;

namespace {

class RegistryApiTest : public kv::test::RegistryTest {};

TEST_F(RegistryApiTest, QueryValueFollowsTheSizeRules) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");
    const std::vector<BYTE> text = Utf16Bytes(std::u16string(u"abc", 4));  // with its terminator: 8 bytes
    const std::vector<BYTE> unterminated = Utf16Bytes(u"abc");            // 6 bytes, stored as given
    ASSERT_EQ(SetBytes(key, u"Text", REG_SZ, text), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, u"Bare", REG_SZ, unterminated), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"Number", 42), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, u"Empty", REG_SZ, {}), ERROR_SUCCESS);

    // One query per row: room is the size passed in, expectedSize what the same variable holds
    // afterwards.
    struct Case {
        const char16_t* name;
        bool withBuffer;
        DWORD room;
        LSTATUS expected;
        DWORD expectedSize;
        DWORD expectedType;
    };
    const Case cases[] = {
        {u"Text", false, 0, ERROR_SUCCESS, 8, REG_SZ},     // no buffer: the size
        {u"Text", true, 4, ERROR_MORE_DATA, 8, REG_SZ},    // too small: the needed size
        {u"Text", true, 8, ERROR_SUCCESS, 8, REG_SZ},      // exact
        {u"Text", true, 64, ERROR_SUCCESS, 8, REG_SZ},     // larger: the data size
        {u"Bare", true, 64, ERROR_SUCCESS, 6, REG_SZ},     // no terminator added
        {u"Number", true, 3, ERROR_MORE_DATA, 4, REG_DWORD},
        {u"Number", true, 4, ERROR_SUCCESS, 4, REG_DWORD},
        {u"Empty", true, 64, ERROR_SUCCESS, 0, REG_SZ},
        {u"Missing", true, 64, ERROR_FILE_NOT_FOUND, 64, 0xAAAA},  // nothing touched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::text::ToUtf8(c.name) + " room " + std::to_string(c.room));
        BYTE buffer[64];
        // The filler makes sure that a match on the text comes from bytes the call wrote.
        std::memset(buffer, 0xEE, sizeof buffer);
        // The odd starting type lets the Missing row prove that neither type nor size was touched:
        // they stay 0xAAAA and 64.
        DWORD size = c.room, type = 0xAAAA;
        LSTATUS status = RegQueryValueExW(key, c.name, nullptr, &type, c.withBuffer ? buffer : nullptr, &size);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(size, c.expectedSize);
        EXPECT_EQ(type, c.expectedType);
        // Contents are compared only after a successful read into the buffer; with room for 4
        // bytes the call fails and there is nothing to compare.
        if (status == ERROR_SUCCESS && c.withBuffer && std::u16string_view(c.name) == u"Text") {
            EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 8), text);
        }
    }
    // Type only, and the rule that a buffer needs a size.
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    BYTE one[4];
    // Without a size the call can't know how much room the buffer has, so it refuses instead of
    // writing.
    EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, nullptr, one, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryApiTest, GetValueChecksTypeAndTerminatesText) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\brivel\\Auth");
    // Stored without a terminator, 6 bytes, so the calls below show what RegGetValueW adds to it.
    ASSERT_EQ(SetBytes(key, u"Bare", REG_SZ, Utf16Bytes(u"abc")), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"Number", 7), ERROR_SUCCESS);
    const ULONGLONG big = 0x1122334455667788ull;
    ASSERT_EQ(RegSetValueExW(key, u"Big", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), 8), ERROR_SUCCESS);

    DWORD size = 0;
    // Names the key by root and path, so no open handle is needed; the later calls pass the handle
    // and a null subkey.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\brivel\\Auth", u"Bare", RRF_RT_REG_SZ, nullptr, nullptr,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);  // room for the terminator the caller is given
    // Filled with x so that the string can only end after abc if the call wrote a terminator.
    char16_t text[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    size = sizeof text;
    EXPECT_EQ(RegGetValueW(key, nullptr, u"Bare", RRF_RT_REG_SZ, nullptr, text, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"abc");
    // Room for two characters is too little for abc and its terminator; the failed call still
    // reports the 8 bytes needed.
    size = 4;
    EXPECT_EQ(RegGetValueW(key, nullptr, u"Bare", RRF_RT_REG_SZ, nullptr, text, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);

    DWORD number = 0;
    size = 4;
    // The value exists, but the filter accepts only REG_DWORD, so a stored REG_SZ is refused
    // rather than converted.
    EXPECT_EQ(RegGetValueW(key, nullptr, u"Bare", RRF_RT_REG_DWORD, nullptr, &number, &size), ERROR_UNSUPPORTED_TYPE);
    ULONGLONG q = 0;
    size = 8;
    DWORD type = 0;
    EXPECT_EQ(RegGetValueW(key, nullptr, u"Big", RRF_RT_REG_QWORD, &type, &q, &size), ERROR_SUCCESS);
    EXPECT_EQ(q, big);
    EXPECT_EQ(type, REG_QWORD);
    size = 8;
    // Starts at 5 so that the zero found afterwards must come from RRF_ZEROONFAILURE, which clears
    // the buffer even though the value is missing.
    q = 5;
    EXPECT_EQ(RegGetValueW(key, nullptr, u"Gone", RRF_RT_REG_QWORD | RRF_ZEROONFAILURE, nullptr, &q, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(q, 0u);
    RegCloseKey(key);
}

TEST_F(RegistryApiTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");
    ASSERT_EQ(SetDword(key, u"PrinterRevision", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"PRINTERREVISION", 2), ERROR_SUCCESS);  // the same value
    RegCloseKey(key);

    HKEY again = Open(HKEY_CURRENT_USER, u"SOFTWARE\\KELVANE\\client");
    EXPECT_EQ(GetDword(again, u"printerrevision"), 2u);
    WCHAR name[64];
    // Goes in as the room in characters and comes back as the length without the terminator, so it
    // is set to 64 again before later calls.
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The second write changed the data to 2 but left the spelling of the first write.
    EXPECT_EQ(std::u16string(name, cch), u"PrinterRevision");
    cch = 64;
    // Nothing at index 1 proves that the two writes made one value, not two.
    EXPECT_EQ(RegEnumValueW(again, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(again);

    HKEY software = Open(HKEY_CURRENT_USER, u"software");
    cch = 64;
    ASSERT_EQ(RegEnumKeyExW(software, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), u"Kelvane");
    RegCloseKey(software);
    // Non-ASCII names follow the same rule.
    HKEY umlaut = Create(HKEY_CURRENT_USER, u"Software\\Drucker\u00C4");
    RegCloseKey(umlaut);
    HKEY lower = nullptr;
    // Created with a capital Ä and opened with a small ä; folding only the ASCII letters would
    // miss the key.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\drucker\u00E4", 0, KEY_READ, &lower), ERROR_SUCCESS);
    RegCloseKey(lower);
}

TEST_F(RegistryApiTest, CreateReportsDispositionAndMakesIntermediateKeys) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // Another case and a trailing backslash still name the same key, so it is opened and not made
    // again.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\kelvane\\CLIENT\\", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
    // Never created by itself: the first call made it on the way to Client.
    HKEY middle = Open(HKEY_CURRENT_USER, u"Software\\Kelvane");
    EXPECT_NE(middle, nullptr);
    RegCloseKey(middle);

    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // The variable still held the handle closed above, so the null shows that a failed open clears
    // its output.
    EXPECT_EQ(key, nullptr);
    // A path is relative to the key it is given with, so a leading backslash is an error and isn't
    // skipped.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    // Hives are saved as text with one line for a key's header, which a line break in the name
    // would split.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Line\nBreak", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApiTest, HandleWithoutTheRightCannotDoIt) {
    HKEY writable = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");
    ASSERT_EQ(SetDword(writable, u"Port", 4100), ERROR_SUCCESS);
    // Rights belong to the handle, not to the key: this one can't write although another handle to
    // the same key can.
    HKEY reader = Open(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", KEY_READ);
    EXPECT_EQ(SetDword(reader, u"Port", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader, u"Port"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(reader, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    // Still the first number, so the refused write and the refused delete changed nothing.
    EXPECT_EQ(GetDword(reader, u"Port"), 4100u);

    // KEY_SET_VALUE alone is the opposite case: this handle may write but not query, enumerate or
    // watch.
    HKEY writer = Open(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", KEY_SET_VALUE);
    DWORD size = 4, value = 0;
    EXPECT_EQ(RegQueryValueExW(writer, u"Port", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_ACCESS_DENIED);
    WCHAR name[16];
    DWORD cch = 16;
    EXPECT_EQ(RegEnumKeyExW(writer, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(RegNotifyChangeKeyValue(writer, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(writer, u"Port", 4200), ERROR_SUCCESS);
    CloseHandle(event);
    for (HKEY k : {writable, reader, writer}) RegCloseKey(k);
}

TEST_F(RegistryApiTest, MachineHiveCanBeMadeReadOnlyOrUnopenable) {
    // Made while the hive is still writable, and kept open to see how a change of access affects
    // existing handles.
    HKEY client = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client");
    ASSERT_EQ(SetDword(client, u"DebugLevel", 3), ERROR_SUCCESS);

    registry::SetMachineHiveAccess(registry::MachineHiveAccess::ReadOnly);
    HKEY key = nullptr;
    // Asking for write access fails at the open already, not at the first write.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", 0, KEY_READ | KEY_WRITE, &key),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\New", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_ACCESS_DENIED);
    DWORD disposition = 0;
    // Creating succeeds here because the key exists and only read access is asked for, so nothing
    // has to be written.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(GetDword(key, u"DebugLevel"), 3u);
    RegCloseKey(key);
    EXPECT_EQ(SetDword(client, u"DebugLevel", 4), ERROR_ACCESS_DENIED);  // a handle opened before loses its write
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client"), ERROR_ACCESS_DENIED);
    HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");  // the user hive stays writable
    EXPECT_EQ(SetDword(user, u"Port", 1), ERROR_SUCCESS);
    RegCloseKey(user);

    registry::SetMachineHiveAccess(registry::MachineHiveAccess::Unopenable);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
    DWORD value = 0, size = 4;
    // The old handle loses reading too; the access setting is checked at each call and not just
    // when a key is opened.
    EXPECT_EQ(RegQueryValueExW(client, u"DebugLevel", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_ACCESS_DENIED);

    registry::SetMachineHiveAccess(registry::MachineHiveAccess::ReadWrite);
    // The same handle works again once access is restored, and the 3 shows that the refused write
    // of 4 left no trace.
    EXPECT_EQ(GetDword(client, u"DebugLevel"), 3u);
    RegCloseKey(client);
}

TEST_F(RegistryApiTest, EnumerationOrderSizesAndEnd) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Enum");
    // Created as b, A, c but expected back as A, b, c: subkeys are listed by name, not by age.
    for (const char16_t* name : {u"b", u"A", u"c"}) RegCloseKey(Create(key, name));
    WCHAR name[8];
    std::vector<std::u16string> seen;
    // Has no count to stop at: ERROR_NO_MORE_ITEMS ends the loop, and the assertion keeps another
    // error from repeating forever.
    for (DWORD i = 0;; ++i) {
        // Set anew on each pass, since the call replaces it with the length of the name found.
        DWORD cch = 8;
        LSTATUS status = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        seen.emplace_back(name, cch);
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"A", u"b", u"c"}));
    RegCloseKey(Create(key, u"LongerName"));
    DWORD cch = 4;
    // The name sorts after c and so has index 3. It needs 11 characters with its terminator, and
    // there is room for 4.
    EXPECT_EQ(RegEnumKeyExW(key, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);  // "LongerName"

    ASSERT_EQ(SetDword(key, u"Zeta", 1), ERROR_SUCCESS);
    // Larger than the 256-byte buffer used below, to get one value whose data doesn't fit.
    ASSERT_EQ(SetBytes(key, u"Alpha", REG_BINARY, std::vector<BYTE>(300, 7)), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, u"", u"default"), ERROR_SUCCESS);
    // Values come in the order they were created; the default value has the empty name.
    struct Expected {
        std::u16string name;
        DWORD type;
        DWORD size;
    };
    // The last size is the text default with its terminator: 8 characters of 2 bytes, 16 in all.
    const Expected expected[] = {{u"Zeta", REG_DWORD, 4}, {u"Alpha", REG_BINARY, 300}, {u"", REG_SZ, 16}};
    for (DWORD i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        BYTE small[256];
        DWORD nameRoom = 8, type = 0, size = sizeof small;
        LSTATUS status = RegEnumValueW(key, i, name, &nameRoom, nullptr, &type, small, &size);
        // For Alpha 300 bytes exceed 256, so the status is ERROR_MORE_DATA, yet the name, type and
        // full size are still filled in.
        EXPECT_EQ(status, expected[i].size > sizeof small ? ERROR_MORE_DATA : ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name, nameRoom), expected[i].name);
        EXPECT_EQ(type, expected[i].type);
        EXPECT_EQ(size, expected[i].size);
    }
    DWORD nameRoom = 4;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumValueW(key, 1, name, &nameRoom, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    nameRoom = 8;
    EXPECT_EQ(RegEnumValueW(key, 3, name, &nameRoom, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    // Name lengths are counted in characters without the terminator: 10 for LongerName and 5 for
    // Alpha. The largest data size is in bytes, 300 from Alpha.
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxValueName,
                               &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, 10u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxValueName, 5u);
    EXPECT_EQ(maxValue, 300u);
    RegCloseKey(key);
}

TEST_F(RegistryApiTest, DeletionRulesAndDeadHandles) {
    HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Tree");
    // Makes both levels, but the handle belongs to Grandchild, the key deleted first.
    HKEY child = Create(parent, u"Child\\Grandchild");
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyW(parent, u"Missing"), ERROR_FILE_NOT_FOUND);
    // A key without subkeys can be deleted while a handle to it is open; the handle then answers
    // ERROR_KEY_DELETED.
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child\\Grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(child, u"Late", 1), ERROR_KEY_DELETED);
    // A handle to a deleted key still has to be closed, and closing works once. After that the
    // handle itself is invalid, which gives a different error from a deleted key.
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(child, u"Late", 1), ERROR_INVALID_HANDLE);

    EXPECT_EQ(SetDword(parent, u"Value", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent, u"VALUE"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent, u"Value"), ERROR_FILE_NOT_FOUND);

    RegCloseKey(Create(parent, u"A\\B\\C"));
    // Unlike RegDeleteKeyW above, this removes the named key along with the subkeys below it.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Tree\\A"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(parent, u"A", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(parent, u"A"), ERROR_FILE_NOT_FOUND);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Handles of other kinds are recognised and refused, not taken for a key.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(event)), ERROR_INVALID_HANDLE);  // not a key
    CloseHandle(event);
    RegCloseKey(parent);
    // The predefined roots accept a close like other keys.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, NotificationSignalsOncePerArming) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Printers\\Connections");
    // A manual-reset event stays signalled until ResetEvent, so checking it doesn't consume the
    // signal and each round must reset it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A timeout of zero only looks at the state and never waits, so the change must have signalled
    // before the writing call returned.
    auto signalled = [&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; };

    // The last argument asks for asynchronous notice: the call returns at once and the event is
    // signalled later.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    EXPECT_FALSE(signalled());
    ASSERT_EQ(SetDword(key, u"A", 1), ERROR_SUCCESS);
    EXPECT_TRUE(signalled());
    ResetEvent(event);
    ASSERT_EQ(SetDword(key, u"A", 2), ERROR_SUCCESS);
    EXPECT_FALSE(signalled()) << "one arming signals once";

    // The filter decides: a new subkey is a name change, not a value change.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    HKEY sub = Create(key, u"Sub");
    EXPECT_FALSE(signalled());
    // The new subkey didn't use up the arming, so this value change still finds it waiting.
    ASSERT_EQ(SetDword(key, u"B", 1), ERROR_SUCCESS);
    EXPECT_TRUE(signalled());
    ResetEvent(event);

    // A change below the key counts only when the subtree is watched.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE),
              ERROR_SUCCESS);
    // The filter covers value changes, but this one is in the subkey and the subtree flag is
    // FALSE. The arming stays in place until Other is created directly below the key.
    ASSERT_EQ(SetDword(sub, u"Deep", 1), ERROR_SUCCESS);
    EXPECT_FALSE(signalled());
    RegCloseKey(Create(key, u"Other"));
    EXPECT_TRUE(signalled());
    ResetEvent(event);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(sub, u"Deep", 2), ERROR_SUCCESS);
    EXPECT_TRUE(signalled());
    ResetEvent(event);

    // Closing the key ends a pending notification by signalling it.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    RegCloseKey(sub);
    // The subkey's handle has no part in the arming; only closing the handle that armed it ends
    // the wait.
    EXPECT_FALSE(signalled());
    RegCloseKey(key);
    EXPECT_TRUE(signalled());

    // An empty filter could never match a change, and an asynchronous request without an event
    // would have nothing to signal.
    EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_CURRENT_USER, TRUE, 0, event, TRUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_CURRENT_USER, TRUE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE),
              ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

TEST_F(RegistryApiTest, InjectedFaultsFailTheMatchingCalls) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");
    // The last number is how often the fault strikes: two writes fail and the third goes through,
    // leaving 1 in the value.
    registry::InjectFault({registry::Function::RegSetValueExW, u"", ERROR_DISK_FULL, 2});
    EXPECT_EQ(SetDword(key, u"A", 1), ERROR_DISK_FULL);
    EXPECT_EQ(SetDword(key, u"A", 1), ERROR_DISK_FULL);
    EXPECT_EQ(SetDword(key, u"A", 1), ERROR_SUCCESS);

    // The path is matched without regard to case and covers the keys below it, so Client fails as
    // well.
    registry::InjectFault({registry::Function::Any, u"hkey_current_user\\software\\kelvane", ERROR_ACCESS_DENIED, -1});
    EXPECT_EQ(SetDword(key, u"A", 2), ERROR_ACCESS_DENIED);
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", 0, KEY_READ, &other), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &other), ERROR_SUCCESS);  // not below it
    RegCloseKey(other);
    // Also removes the injected fault: the old handle now reports a deleted key instead of
    // ERROR_ACCESS_DENIED.
    registry::Reset();
    EXPECT_EQ(SetDword(key, u"A", 3), ERROR_KEY_DELETED);  // Reset drops the trees the handle named
    RegCloseKey(key);
    HKEY fresh = Open(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", KEY_ALL_ACCESS);
    // Only the write of 1 succeeded; those of 2 and 3 were refused and never reached the file.
    EXPECT_EQ(GetDword(fresh, u"A"), 1u);  // read back from the file
    RegCloseKey(fresh);
}

TEST_F(RegistryApiTest, RejectsInputTheFileCannotHold) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");
    EXPECT_EQ(SetDword(key, u"Two\r\nLines", 1), ERROR_INVALID_PARAMETER);
    // The longest value name allowed is 16383 characters; one more is refused and exactly that
    // many are accepted.
    EXPECT_EQ(SetDword(key, std::u16string(16384, u'n'), 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetDword(key, std::u16string(16383, u'n'), 1), ERROR_SUCCESS);
    // A null pointer with a size of 1 promises data that isn't there, so it is refused before
    // anything is stored.
    EXPECT_EQ(RegSetValueExW(key, u"Big", 0, REG_BINARY, nullptr, 1), ERROR_NOACCESS);
    // One byte over the limit for a single value.
    std::vector<BYTE> huge(REG_MAX_VALUE_DATA + 1);
    EXPECT_EQ(SetBytes(key, u"Big", REG_BINARY, huge), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

}  // namespace
