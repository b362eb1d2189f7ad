// Registry writes held by a transaction until its commit, and value lookups in keys with many values.
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "platform/ktm.h"

namespace {

// Every test begins with two handles on one key: "key" works on the registry directly, while
// writes through "held" wait in "transaction". Comparing what the two show is how the tests tell
// pending changes from applied ones.
class RegistryTransactionTest : public kv::test::RegistryTest {
protected:
    void SetUp() override {
        kv::test::RegistryTest::SetUp();
        key = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");
        // Written outside the transaction, so there is a committed value that a commit can replace
        // and a rollback must leave alone.
        ASSERT_EQ(SetText(key, u"Kept", u"old"), ERROR_SUCCESS);
        transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
        ASSERT_NE(transaction, INVALID_HANDLE_VALUE);
        // A null subkey opens the same key again, this time bound to the transaction.
        ASSERT_EQ(RegOpenKeyTransactedW(key, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &held, transaction, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp failed, and then these may still be null. The
        // handles are closed before the base class resets the registry and removes its folder.
        if (held != nullptr) RegCloseKey(held);
        if (transaction != nullptr) CloseHandle(transaction);
        RegCloseKey(key);
        kv::test::RegistryTest::TearDown();
    }
    // Reads through "key", so it reports the state outside the transaction. Any error counts as
    // absent, not only ERROR_FILE_NOT_FOUND.
    bool Exists(const std::u16string& name) {
        DWORD type = 0;
        std::vector<BYTE> bytes;
        return Get(key, name, type, bytes) == ERROR_SUCCESS;
    }

    HKEY key = nullptr;
    HANDLE transaction = nullptr;
    HKEY held = nullptr;
};

TEST_F(RegistryTransactionTest, WritesReachTheKeyAndTheFileOnlyAtTheCommit) {
    ASSERT_EQ(SetText(held, u"New", u"value"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(held, u"Kept", u"replaced"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(held, u"New"), ERROR_SUCCESS);  // as the transaction sees it, it exists
    // The name has now been set as text, deleted and set as a number within one transaction. Only
    // the last step may show after the commit, hence the 7 expected below.
    ASSERT_EQ(SetDword(held, u"New", 7), ERROR_SUCCESS);
    // A delete is checked when it is made, against the key and the pending writes together, and
    // does not wait for the commit to fail.
    EXPECT_EQ(RegDeleteValueW(held, u"Missing"), ERROR_FILE_NOT_FOUND);
    // Nothing is seen before the commit, neither through the key nor in the file.
    EXPECT_FALSE(Exists(u"New"));
    const std::string before = ReadFile(UserFile());
    EXPECT_EQ(before.find("replaced"), std::string::npos);

    HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE), ERROR_SUCCESS);
    // A timeout of 0 only polls. The event is still unset here, so the signal seen after the
    // commit comes from the commit, and it must be there by the time CommitTransaction returns.
    EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(CommitTransaction(transaction));
    EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0);
    CloseHandle(changed);
    EXPECT_EQ(GetDword(key, u"New"), 7u);
    const std::string after = ReadFile(UserFile());
    // The file keeps strings in quotes and numbers as eight hex digits, so 7 appears as 00000007.
    EXPECT_NE(after.find("\"Kept\"=\"replaced\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"New\"=dword:00000007"), std::string::npos) << after;

    // A committed transaction takes nothing more.
    EXPECT_FALSE(CommitTransaction(transaction));
    EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_NOT_ACTIVE);
    EXPECT_EQ(SetText(held, u"Late", u"x"), ERROR_TRANSACTION_NOT_ACTIVE);
}

TEST_F(RegistryTransactionTest, ARollbackOrACloseBeforeTheCommitDropsEverything) {
    ASSERT_EQ(SetText(held, u"New", u"value"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(held, u"Kept"), ERROR_SUCCESS);
    ASSERT_TRUE(RollbackTransaction(transaction));
    EXPECT_FALSE(CommitTransaction(transaction));
    EXPECT_FALSE(Exists(u"New"));
    EXPECT_TRUE(Exists(u"Kept"));

    // The transaction from SetUp is spent after the rollback, so the close case needs one of its
    // own.
    HANDLE second = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyTransactedW(key, nullptr, 0, KEY_SET_VALUE, &other, second, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(SetText(other, u"New", u"value"), ERROR_SUCCESS);
    RegCloseKey(other);  // the writes stay with the transaction
    // Closing the transaction's handle with no commit before it has to act as a rollback.
    CloseHandle(second);
    EXPECT_FALSE(Exists(u"New"));
}

TEST_F(RegistryTransactionTest, ACommitAfterTheKeyWentAppliesNothingAndKeysAreNotMadeInATransaction) {
    HKEY sub = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client\\Sub");
    HKEY heldSub = nullptr;
    // One transaction now holds writes for two keys, the parent through "held" and the subkey
    // through "heldSub".
    ASSERT_EQ(RegOpenKeyTransactedW(sub, nullptr, 0, KEY_SET_VALUE, &heldSub, transaction, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(SetText(held, u"New", u"value"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(heldSub, u"Inner", u"value"), ERROR_SUCCESS);
    RegCloseKey(sub);
    // The subkey is deleted outside the transaction while a write to it is pending, so the commit
    // meets a key that no longer exists.
    ASSERT_EQ(RegDeleteKeyW(key, u"Sub"), ERROR_SUCCESS);
    EXPECT_FALSE(CommitTransaction(transaction));
    EXPECT_EQ(GetLastError(), ERROR_KEY_DELETED);
    EXPECT_FALSE(Exists(u"New"));  // the same hive: all of it or none
    RegCloseKey(heldSub);

    HANDLE second = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HKEY all = nullptr;
    // Opened with full access, so the refusals below come from the transaction and not from
    // missing rights.
    ASSERT_EQ(RegOpenKeyTransactedW(key, nullptr, 0, KEY_ALL_ACCESS, &all, second, nullptr), ERROR_SUCCESS);
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExW(all, u"Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegDeleteTreeW(all, nullptr), ERROR_NOT_SUPPORTED);
    RegCloseKey(all);
    CloseHandle(second);
    // A registry key handle in place of the transaction: the kind of handle is checked, not just
    // that it is open.
    EXPECT_EQ(RegOpenKeyTransactedW(key, nullptr, 0, KEY_READ, &created, key, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTransactionTest, ManyValuesAreFoundWithoutRegardToCaseAfterEveryKindOfChange) {
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(SetDword(key, u"PName_" + kv::text::FromUtf8(std::to_string(i)), static_cast<DWORD>(i)), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key, u"pname_150"), 150u);
    // Deleting from the middle shifts or unlinks what follows, so a value after it, one put back
    // under the same name and other spellings are all looked up next.
    ASSERT_EQ(RegDeleteValueW(key, u"PNAME_10"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(u"PName_10"));
    EXPECT_EQ(GetDword(key, u"PName_199"), 199u);  // behind the deleted one
    ASSERT_EQ(SetDword(key, u"PName_10", 1010), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key, u"pName_10"), 1010u);

    // Another process rewrites the file: the key's values are the file's from then on.
    std::string file = ReadFile(UserFile());
    // 199 is c7 in hex. The edit swaps this one entry for another name, so a lookup still answered
    // from memory would find PName_199 and miss Other.
    const size_t at = file.find("\"PName_199\"=dword:000000c7");
    ASSERT_NE(at, std::string::npos);
    file.replace(at, std::string("\"PName_199\"=dword:000000c7").size(), "\"Other\"=dword:00000005");
    WriteFile(UserFile(), file);
    EXPECT_EQ(GetDword(key, u"OTHER"), 5u);
    EXPECT_FALSE(Exists(u"PName_199"));
    // An entry the edit did not touch has to survive the reload.
    EXPECT_EQ(GetDword(key, u"PName_198"), 198u);
}

}  // namespace
