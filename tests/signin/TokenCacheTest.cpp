#include <gtest/gtest.h>

#include "SignInTestSupport.h"
#include "signin/token_cache.h"
#include "tests/interface/registry.h"

namespace {

using kv::platform::registry::MachineHiveAccess;
using kv::platform::registry::SetMachineHiveAccess;
using namespace kv::test;

class TokenCacheTest : public SignInTest {};

TEST_F(TokenCacheTest, FreshUserLoadsNothing) {
    RegistryTokenCache cache;
    EXPECT_FALSE(cache.LoadAccessToken());
    EXPECT_FALSE(cache.LoadRefreshToken());
    EXPECT_FALSE(cache.LoadExpiresOn());
    EXPECT_FALSE(cache.LoadAcquiredOn());
}

TEST_F(TokenCacheTest, RoundTripOfAllFourValues) {
    RegistryTokenCache cache;
    const std::u16string longToken(300, u'x');  // far beyond the first 8-byte read
    cache.StoreAccessToken(longToken);
    cache.StoreRefreshToken(u"");
    cache.StoreExpiresOn(0x0123456789ABCDEFull);
    cache.StoreAcquiredOn(133000000000000000ull);
    RegistryTokenCache other;
    EXPECT_EQ(longToken, other.LoadAccessToken());
    EXPECT_EQ(u"", other.LoadRefreshToken());  // present, if empty
    EXPECT_EQ(0x0123456789ABCDEFull, other.LoadExpiresOn());
    EXPECT_EQ(133000000000000000ull, other.LoadAcquiredOn());
    const Stored expires = GetValue(HKEY_LOCAL_MACHINE, kAuthKey, u"ExpiresOn");
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), expires.type);
    EXPECT_EQ(8u, expires.data.size());
    const Stored access = GetValue(HKEY_LOCAL_MACHINE, kAuthKey, u"AccessToken");
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), access.type);
    EXPECT_EQ((longToken.size() + 1) * 2, access.data.size());  // with one terminator
}

TEST_F(TokenCacheTest, MachineValueIsTheFallbackAndUserValueWins) {
    PutText(HKEY_LOCAL_MACHINE, kAuthKey, u"RefreshToken", u"machine");
    RegistryTokenCache cache;
    EXPECT_EQ(u"machine", cache.LoadRefreshToken());
    PutText(HKEY_CURRENT_USER, kAuthKey, u"RefreshToken", u"user");
    EXPECT_EQ(u"user", cache.LoadRefreshToken());
    // An existing per-user value is overwritten there; the machine's stays.
    cache.StoreRefreshToken(u"new");
    EXPECT_EQ(u"new", GetValue(HKEY_CURRENT_USER, kAuthKey, u"RefreshToken").Text());
    EXPECT_EQ(u"machine", GetValue(HKEY_LOCAL_MACHINE, kAuthKey, u"RefreshToken").Text());
}

TEST_F(TokenCacheTest, NewValueGoesMachineWideOnlyWhenThatIsWritable) {
    RegistryTokenCache cache;
    cache.StoreAccessToken(u"admin");
    EXPECT_EQ(u"admin", GetValue(HKEY_LOCAL_MACHINE, kAuthKey, u"AccessToken").Text());
    EXPECT_NE(ERROR_SUCCESS, GetValue(HKEY_CURRENT_USER, kAuthKey, u"AccessToken").result);

    SetMachineHiveAccess(MachineHiveAccess::ReadOnly);
    cache.StoreRefreshToken(u"standard user");
    EXPECT_EQ(u"standard user", GetValue(HKEY_CURRENT_USER, kAuthKey, u"RefreshToken").Text());
    EXPECT_EQ(u"standard user", cache.LoadRefreshToken());
}

TEST_F(TokenCacheTest, WrongTypesAreNotLoaded) {
    PutDword(HKEY_CURRENT_USER, kAuthKey, u"ExpiresOn", 100);
    PutText(HKEY_CURRENT_USER, kAuthKey, u"AcquiredOn", u"12345");
    PutQword(HKEY_CURRENT_USER, kAuthKey, u"AccessToken", 7);
    RegistryTokenCache cache;
    EXPECT_FALSE(cache.LoadExpiresOn());
    EXPECT_FALSE(cache.LoadAcquiredOn());
    EXPECT_FALSE(cache.LoadAccessToken());
}

TEST_F(TokenCacheTest, TextStopsAtTheFirstNull) {
    const std::u16string stored(u"abc\0def", 7);
    PutValue(HKEY_CURRENT_USER, kAuthKey, u"AccessToken", REG_SZ, stored.data(), 14);
    EXPECT_EQ(u"abc", RegistryTokenCache().LoadAccessToken());
}

TEST_F(TokenCacheTest, UserPrefixWorksUnderHkeyUsers) {
    const std::u16string prefix = u"S-1-5-21-1-2-3-1001";
    const std::u16string path = prefix + u"\\" + kAuthKey;
    SetMachineHiveAccess(MachineHiveAccess::ReadOnly);
    RegistryTokenCache cache(prefix);
    cache.StoreAccessToken(u"other user");
    EXPECT_EQ(u"other user", GetValue(HKEY_USERS, path.c_str(), u"AccessToken").Text());
    EXPECT_NE(ERROR_SUCCESS, GetValue(HKEY_CURRENT_USER, kAuthKey, u"AccessToken").result);
    EXPECT_EQ(u"other user", cache.LoadAccessToken());
    EXPECT_FALSE(RegistryTokenCache().LoadAccessToken());
}

TEST_F(TokenCacheTest, TypedReadersReadExactlyOnePlace) {
    PutDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", u"Number", 42);
    PutQword(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"Big", 1ull << 40);
    PutText(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"Name", u"text");
    RegistryTokenCache cache;
    IRegistry& registry = cache;
    EXPECT_EQ(42u, registry.ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", u"Number"));
    EXPECT_FALSE(registry.ReadDword(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"Number"));  // no fallback
    EXPECT_EQ(1ull << 40, registry.ReadQword(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"Big"));
    EXPECT_EQ(u"text", registry.ReadString(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"Name"));
    EXPECT_FALSE(registry.ReadString(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"Big"));

    EXPECT_TRUE(WriteDwordValue(HKEY_CURRENT_USER, u"SOFTWARE\\X", u"D", 5));
    EXPECT_TRUE(WriteQwordValue(HKEY_CURRENT_USER, u"SOFTWARE\\X", u"Q", 6));
    EXPECT_TRUE(WriteStringValue(HKEY_CURRENT_USER, u"SOFTWARE\\X", u"S", u"seven"));
    EXPECT_EQ(5u, registry.ReadDword(HKEY_CURRENT_USER, u"SOFTWARE\\X", u"D"));
    EXPECT_EQ(6u, registry.ReadQword(HKEY_CURRENT_USER, u"SOFTWARE\\X", u"Q"));
    EXPECT_EQ(u"seven", registry.ReadString(HKEY_CURRENT_USER, u"SOFTWARE\\X", u"S"));
    SetMachineHiveAccess(MachineHiveAccess::ReadOnly);
    EXPECT_FALSE(WriteDwordValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", u"D", 5));
}

}  // namespace
