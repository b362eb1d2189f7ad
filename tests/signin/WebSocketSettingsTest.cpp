#include <gtest/gtest.h>

#include "SignInTestSupport.h"
#include "signin/WebSocketSettings.h"

namespace {

using Communication::WebSocket::WebSocketSettings;
using namespace kv::test;

class WebSocketSettingsTest : public SignInTest {
protected:
    void CreateAllFiveKeys() {
        PutText(HKEY_CURRENT_USER, kUserPolicyKey, u"Unrelated", u"x");
        PutText(HKEY_LOCAL_MACHINE, kUserPolicyKey, u"Unrelated", u"x");
        PutText(HKEY_CURRENT_USER, kAuthKey, u"Unrelated", u"x");
        PutText(HKEY_LOCAL_MACHINE, kAuthKey, u"Unrelated", u"x");
        PutText(HKEY_LOCAL_MACHINE, kConnectorKey, u"Unrelated", u"x");
    }
};

TEST_F(WebSocketSettingsTest, FirstKeyHoldingTheValueWins) {
    CreateAllFiveKeys();
    PutText(HKEY_CURRENT_USER, kUserPolicyKey, u"RequestScopes", u"user policy");
    PutText(HKEY_LOCAL_MACHINE, kUserPolicyKey, u"RequestScopes", u"machine policy");
    PutText(HKEY_CURRENT_USER, kAuthKey, u"RequestScopes", u"user");
    PutText(HKEY_LOCAL_MACHINE, kAuthKey, u"RequestScopes", u"machine");
    PutText(HKEY_LOCAL_MACHINE, kConnectorKey, u"LoginTool", u"connector tool");
    WebSocketSettings settings;
    EXPECT_EQ(u"user policy", settings.GetStringFromRegistry(u"RequestScopes", u"printing accounts"));
    EXPECT_TRUE(LogHas(u"using as 'RequestScopes' from registry(0): user policy"));
    EXPECT_TRUE(LogHas(u"order of loading from brivel registry: HKCU-GPO HKLM-GPO HKCU HKLM HKLM\r\n"));
    EXPECT_EQ(u"connector tool", settings.GetStringFromRegistry(u"LoginTool", u"bv.login.win.exe"));
    EXPECT_TRUE(LogHas(u"using as 'LoginTool' from registry(4): connector tool"));
    EXPECT_EQ(u"printing accounts", settings.GetStringFromRegistry(u"Missing", u"printing accounts"));
    EXPECT_TRUE(LogHas(u"could not read string from registry: 'SOFTWARE\\brivel\\Auth\\Missing' Result = 2. "
                       u"Using default value: \"printing accounts\""));
}

TEST_F(WebSocketSettingsTest, WithoutAnyKeyDefaultsAndErrors) {
    WebSocketSettings settings;
    EXPECT_EQ(Communication::WebSocket::kDefaultClientId, settings.GetOauthClientID());
    EXPECT_EQ(40u, settings.GetOauthClientID().size());
    EXPECT_TRUE(LogHas(u"None of the brivel registry keys could be opened!"));
    EXPECT_TRUE(LogHas(u"error when reading OauthClientID from registry, using default: "));
    EXPECT_EQ(Communication::WebSocket::kDefaultBaseUrl, settings.GetOAuthRefreshURL());
    EXPECT_THROW(settings.LoadRefreshToken(), std::invalid_argument);
    EXPECT_THROW(settings.LoadExpiresOn(), std::invalid_argument);
    EXPECT_EQ("", settings.GetAccessToken());
    EXPECT_TRUE(LogHas(u"No access token found, trying to start external login tool..."));
    // A key that appears later is opened on the next read.
    PutText(HKEY_LOCAL_MACHINE, kAuthKey, u"RefreshToken", u"late");
    EXPECT_EQ(u"late", settings.LoadRefreshToken());
    EXPECT_EQ("/client", settings.GetLoginToolArguments());
}

TEST_F(WebSocketSettingsTest, TextIsTrimmedAndBlankBaseUrlIsReadAgain) {
    PutText(HKEY_CURRENT_USER, kAuthKey, u"BaseUrl", u"   ");
    PutText(HKEY_CURRENT_USER, kAuthKey, u"ClientID", u"  my-client \t");
    PutText(HKEY_CURRENT_USER, kAuthKey, u"ClientSecret", u"");  // only a terminator: empty, not the default
    WebSocketSettings settings;
    EXPECT_EQ(u"", settings.GetOAuthRefreshURL());
    EXPECT_TRUE(LogHas(u"registry string is empty: SOFTWARE\\brivel\\Auth\\BaseUrl"));
    PutText(HKEY_CURRENT_USER, kAuthKey, u"BaseUrl", u"https://accounts.test/");
    EXPECT_EQ(u"https://accounts.test/", settings.GetOAuthRefreshURL());
    PutText(HKEY_CURRENT_USER, kAuthKey, u"BaseUrl", u"https://changed.test");
    EXPECT_EQ(u"https://accounts.test/", settings.GetOAuthRefreshURL());  // cached once read
    EXPECT_EQ(u"my-client", settings.GetOauthClientID());
    EXPECT_EQ(u"", settings.GetStringFromRegistry(u"ClientSecret", u"default"));
}

TEST_F(WebSocketSettingsTest, NumbersAreReadWhateverTheirType) {
    PutDword(HKEY_CURRENT_USER, kAuthKey, u"ExpiresOn", 100);
    PutQword(HKEY_CURRENT_USER, kAuthKey, u"AcquiredOn", 133000000000000000ull);
    WebSocketSettings settings;
    EXPECT_EQ(100u, settings.LoadExpiresOn());
    EXPECT_EQ(133000000000000000ull, settings.LoadAcquiredOn());
    EXPECT_TRUE(LogHas(u"using as 'AcquiredOn' from registry(0): 133000000000000000"));
    EXPECT_EQ(7u, settings.GetQWordFromRegistry(u"Missing", 7));
    PutText(HKEY_CURRENT_USER, kAuthKey, u"Long", u"more than eight bytes");
    EXPECT_EQ(9u, settings.GetQWordFromRegistry(u"Long", 9));
}

TEST_F(WebSocketSettingsTest, StoresGoThroughTheTokenCacheAndPoliciesKeepWinning) {
    PutText(HKEY_CURRENT_USER, kUserPolicyKey, u"AccessToken", u"policy token");
    WebSocketSettings settings;
    settings.StoreAccessToken(u"stored token");
    settings.StoreExpiresOn(5);
    EXPECT_EQ(u"stored token", GetValue(HKEY_LOCAL_MACHINE, kAuthKey, u"AccessToken").Text());
    EXPECT_EQ(5u, GetValue(HKEY_LOCAL_MACHINE, kAuthKey, u"ExpiresOn").Number());
    EXPECT_EQ(u"policy token", settings.LoadAccessToken());
    EXPECT_NE(ERROR_SUCCESS, GetValue(HKEY_CURRENT_USER, kUserPolicyKey, u"ExpiresOn").result);
}

TEST_F(WebSocketSettingsTest, SecretsAreTracedOnlyShortened) {
    const std::u16string refresh = u"abcdefghijklmnopqrstuvwxyz0123456789WXYZ";  // 40 characters
    PutText(HKEY_CURRENT_USER, kAuthKey, u"RefreshToken", refresh);
    PutText(HKEY_CURRENT_USER, kAuthKey, u"AccessToken", u"short-access");
    PutText(HKEY_CURRENT_USER, kAuthKey, u"ClientSecret", u"a-client-secret-of-some-length-42");
    PutText(HKEY_CURRENT_USER, kAuthKey, u"ProxyServer", u"http://bob:hunter2@proxy:8080");
    WebSocketSettings settings;
    EXPECT_EQ(refresh, settings.LoadRefreshToken());
    EXPECT_EQ(u"short-access", settings.LoadAccessToken());
    EXPECT_EQ(u"a-client-secret-of-some-length-42", settings.GetStringFromRegistry(u"ClientSecret", u""));
    EXPECT_EQ(u"http://bob:hunter2@proxy:8080", settings.GetStringFromRegistry(u"ProxyServer", u""));
    EXPECT_TRUE(LogHas(u"using as 'RefreshToken' from registry(0): ... (shortened)"));
    EXPECT_TRUE(LogHas(u"using as 'AccessToken' from registry(0): ... (shortened)"));
    EXPECT_TRUE(LogHas(u"using as 'ProxyServer' from registry(0): http://proxy:8080"));
    for (const char16_t* secret : {u"abcdefghijklmnop", u"short-access", u"client-secret", u"hunter2"})
        EXPECT_FALSE(LogHas(secret)) << kv::text::ToUtf8(secret);
}

TEST_F(WebSocketSettingsTest, SharedReaderWithOpenKeysIsUsedAsItIs) {
    PutText(HKEY_LOCAL_MACHINE, kConnectorKey, u"ClientID", u"connector-client");
    PutText(HKEY_CURRENT_USER, kAuthKey, u"ClientID", u"user-client");
    auto reader = std::make_shared<CRegKeyExPolicy>();
    ASSERT_EQ(ERROR_SUCCESS, reader->Open(HKEY_LOCAL_MACHINE, kConnectorKey, KEY_READ));
    WebSocketSettings settings(reader);
    EXPECT_EQ(u"connector-client", settings.GetOauthClientID());
    EXPECT_FALSE(LogHas(u"order of loading"));
}

}  // namespace
