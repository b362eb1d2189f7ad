#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <optional>

#include "SignInTestSupport.h"
#include "TlsTestServer.h"
#include "foundation/Base64.h"
#include "signin/oauth_handler.h"
#include "tests/interface/session.h"
#include "tests/interface/winhttp.h"

namespace {

using namespace kv::test;

constexpr ULONGLONG kMinute = 600000000ull;

// The tokens in memory, with a count of stores so a test sees what was written.
class MemoryCache : public ITokenCache {
public:
    std::optional<std::u16string> access, refresh;
    std::optional<std::uint64_t> expiresOn, acquiredOn;
    int stores = 0;

    std::optional<std::u16string> LoadAccessToken() override { return access; }
    std::optional<std::u16string> LoadRefreshToken() override { return refresh; }
    std::optional<std::uint64_t> LoadExpiresOn() override { return expiresOn; }
    std::optional<std::uint64_t> LoadAcquiredOn() override { return acquiredOn; }
    void StoreAccessToken(const std::u16string& text) override { access = text, ++stores; }
    void StoreRefreshToken(const std::u16string& text) override { refresh = text, ++stores; }
    void StoreExpiresOn(std::uint64_t time) override { expiresOn = time, ++stores; }
    void StoreAcquiredOn(std::uint64_t time) override { acquiredOn = time, ++stores; }
};

const std::string kNewAccess = "NEW-ACCESS-TOKEN-0123456789-abcdefghijklmnopqrstuvwxyz-AAAAA";
const std::string kNewRefresh = "NEW-REFRESH-TOKEN-0123456789-abcdefghijklmnopqrstuvwxyz-RRRRR";

std::string GoodReply(const std::string& expiresIn = "3600") {
    return "{\"access_token\":\"" + kNewAccess + "\",\"refresh_token\":\"" + kNewRefresh +
           "\",\"expires_in\":" + expiresIn + ",\"token_type\":\"bearer\"}";
}

class OAuthHandlerTest : public SignInTest {
protected:
    OAuthHandlerTest()
        : server(folder.Dir(), [this](const HttpRequestSeen&) {
              std::lock_guard<std::mutex> guard(answerLock);
              return answer;
          }) {
        kv::platform::SetWinHttpCaFileForTesting(server.CaFile());
        cache.refresh = u"old-refresh-token+/=";
        // Fixed clock: the refresh sees exactly the times the test sets.
        kv::platform::SetPreciseFileTimeForTesting([this] { return now; });
    }

    ~OAuthHandlerTest() override { kv::platform::SetPreciseFileTimeForTesting(nullptr); }

    void Answer(HttpAnswer next) {
        std::lock_guard<std::mutex> guard(answerLock);
        answer = std::move(next);
    }

    std::uint32_t Refresh(const std::u16string& baseUrlSuffix = u"", const std::u16string& proxy = u"",
                          OAuthTimeouts timeouts = {2000, 1000}) {
        BrivelOAuthHandler handler(kv::text::FromUtf8(server.BaseUrl()) + baseUrlSuffix, proxy, u"client-id",
                                   u"client-secret", u"user", u"printing accounts", timeouts);
        return handler.RefreshExpiredToken(cache);
    }

    ULONGLONG now = 134000000000000000ull;  // a whole second
    std::mutex answerLock;  // the server thread reads the answer
    HttpAnswer answer{200, GoodReply()};
    TlsTestServer server;
    MemoryCache cache;
};

TEST_F(OAuthHandlerTest, SuccessfulRefreshSendsTheFormAndStoresTheTokens) {
    EXPECT_EQ(kRefreshDone, Refresh(u"//"));  // trailing slashes: still one before "oauth"
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    const HttpRequestSeen& request = requests[0];
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("/oauth/access_token/", request.path);
    EXPECT_EQ("grant_type=refresh_token&refresh_token=old-refresh-token+/=&scope=printing%20accounts", request.body);
    EXPECT_EQ("application/x-www-form-urlencoded; charset=utf-8", request.Header("Content-Type"));
    const std::string credentials = "client-id:client-secret";
    EXPECT_EQ("Basic " + Base64Encode(reinterpret_cast<const BYTE*>(credentials.data()),
                                      static_cast<DWORD>(credentials.size())),
              request.Header("Authorization"));
    EXPECT_EQ("KelvaneClient", request.Header("User-Agent"));

    EXPECT_EQ(kv::text::FromUtf8(kNewAccess), cache.access);
    EXPECT_EQ(kv::text::FromUtf8(kNewRefresh), cache.refresh);
    EXPECT_EQ(now + 3600 * 10000000ull, cache.expiresOn);
    EXPECT_EQ(now, cache.acquiredOn);
    EXPECT_TRUE(LogHas(u"Token refresh succeeded"));
    // Neither the tokens nor the client secret reach the log.
    EXPECT_FALSE(LogHas(kv::text::FromUtf8(kNewAccess)));
    EXPECT_FALSE(LogHas(kv::text::FromUtf8(kNewRefresh)));
    EXPECT_FALSE(LogHas(u"old-refresh-token"));
    EXPECT_FALSE(LogHas(u"client-secret"));
}

TEST_F(OAuthHandlerTest, StoredTimesAreWholeSeconds) {
    now += 1234567;  // 0.12 s past a second
    EXPECT_EQ(kRefreshDone, Refresh());
    EXPECT_EQ(0u, *cache.acquiredOn % 10000000ull);
    EXPECT_EQ(now - 1234567, cache.acquiredOn);
}

TEST_F(OAuthHandlerTest, DueChecksDecideWhetherARequestIsSent) {
    struct Case {
        const char* name;
        std::optional<std::u16string> refresh;
        std::optional<ULONGLONG> acquiredAgo;      // ticks before now
        std::optional<LONGLONG> expiresFromNow;    // ticks after now
        std::uint32_t result;
        bool request;
    };
    const Case cases[] = {
        {"no refresh token", std::nullopt, std::nullopt, std::nullopt, kRefreshNoRefreshToken, false},
        {"empty refresh token", u"", std::nullopt, std::nullopt, kRefreshNoRefreshToken, false},
        {"acquired 4:59 ago", u"r", 5 * kMinute - 10000000, 60 * kMinute, kRefreshNotDueRecent, false},
        {"acquired 5:00 ago, expires in 1 h", u"r", 5 * kMinute, 60 * kMinute, kRefreshNotDueExpiry, false},
        {"expires in 15 min and a tick", u"r", 60 * kMinute, 15 * kMinute + 1, kRefreshNotDueExpiry, false},
        {"expires in exactly 15 min", u"r", 60 * kMinute, 15 * kMinute, kRefreshDone, true},
        {"expired", u"r", 60 * kMinute, -static_cast<LONGLONG>(kMinute), kRefreshDone, true},
        {"times absent", u"r", std::nullopt, std::nullopt, kRefreshDone, true},
    };
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = MemoryCache();
        cache.refresh = c.refresh;
        if (c.acquiredAgo) cache.acquiredOn = now - *c.acquiredAgo;
        if (c.expiresFromNow) cache.expiresOn = now + *c.expiresFromNow;
        EXPECT_EQ(c.result, Refresh());
        if (c.request) ++requests;
        EXPECT_EQ(requests, server.Requests().size());
        EXPECT_EQ(c.result == kRefreshDone ? 4 : 0, cache.stores);
    }
    EXPECT_TRUE(LogHas(u"refresh token is invalid"));
    EXPECT_TRUE(LogHas(u"access token was refreshed recently, 4 minutes ago"));
    EXPECT_TRUE(LogHas(u"access token will expire in: 60 minutes"));
}

TEST_F(OAuthHandlerTest, BadRepliesFailAndLeaveTheCacheAlone) {
    struct Case {
        const char* name;
        HttpAnswer answer;
        const char16_t* logLine;
    };
    const Case cases[] = {
        {"401", {401, "{\"error\":\"invalid_grant\"}"}, u"Response is invalid (status code: 401): {\"error\":\"invalid_grant\"}"},
        {"not JSON", {200, "<html>oops</html>"}, u"Token response is not a valid JSON object: <html>oops</html>"},
        {"JSON array", {200, "[1,2]"}, u"Token response is not a valid JSON object"},
        {"cut off", {200, "{\"access_token\":\"" + kNewAccess}, u"Token response is not a valid JSON object"},
        {"no refresh token", {200, "{\"access_token\":\"" + kNewAccess + "\",\"expires_in\":5}"},
         u"Missing access or refresh token(s) or 'expires_in'"},
        {"fractional expiry", {200, GoodReply("3600.0")}, u"Invalid access or refresh token(s) or expiresIn received"},
        {"expiry as text", {200, GoodReply("\"3600\"")}, u"Invalid access or refresh token(s) or expiresIn received"},
        {"token as number", {200, "{\"access_token\":1,\"refresh_token\":\"r\",\"expires_in\":5}"},
         u"Invalid access or refresh token(s)"},
        {"no answer", {200, "", std::chrono::milliseconds(0), true}, u"WinHttp request failed. Last error: 0x00002efe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = MemoryCache();
        cache.refresh = u"old";
        Answer(c.answer);
        EXPECT_EQ(kRefreshFailed, Refresh());
        EXPECT_EQ(0, cache.stores);
        EXPECT_TRUE(LogHas(c.logLine));
    }
    EXPECT_TRUE(LogHas(u"Request did not complete"));
    // The tokens of the replies reach the log only shortened.
    EXPECT_FALSE(LogHas(kv::text::FromUtf8(kNewAccess)));
    EXPECT_FALSE(LogHas(kv::text::FromUtf8(kNewRefresh)));
    EXPECT_TRUE(LogHas(u"\"access_token\":\"... (shortened)\""));
}

TEST_F(OAuthHandlerTest, ExpiryBeyondTheSignedRangeThrowsAfterTheTokens) {
    Answer({200, GoodReply("9223372036854775808")});
    EXPECT_ANY_THROW(Refresh());
    EXPECT_EQ(kv::text::FromUtf8(kNewAccess), cache.access);
    EXPECT_FALSE(cache.expiresOn);
    cache = MemoryCache();
    cache.refresh = u"r";
    Answer({200, GoodReply("9223372036854775807")});  // in range, but no representable expiry time
    EXPECT_ANY_THROW(Refresh());
    EXPECT_FALSE(cache.expiresOn);
}

// Every value that passes the checks gives a defined answer: an expiry near the top of the signed
// range is stored as its exact FILETIME, and cached times at the ends of the range (the registry
// may hold anything) count as long ago or long expired.
TEST_F(OAuthHandlerTest, TimesAtTheEndsOfTheRangeNeverOverflow) {
    const std::uint64_t lowest = 0x8000000000000000ull + 116444736000000000ull;  // the smallest time point
    struct Case {
        const char* name;
        std::string expiresIn;
        std::optional<std::uint64_t> acquiredOn, expiresOn;
        std::uint64_t storedExpiry;
    };
    const Case cases[] = {
        // 1755526400 s of the clock plus 920000000000 s, plus the seconds from 1601 to 1970.
        {"expiry near the top of the range", "920000000000", std::nullopt, std::nullopt, 9334000000000000000ull},
        {"acquired at the bottom of the range", "3600", lowest, std::nullopt, now + 3600 * 10000000ull},
        {"expired at the bottom of the range", "3600", now - 60 * kMinute, lowest, now + 3600 * 10000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = MemoryCache();
        cache.refresh = u"r";
        cache.acquiredOn = c.acquiredOn;
        cache.expiresOn = c.expiresOn;
        Answer({200, GoodReply(c.expiresIn)});
        EXPECT_EQ(kRefreshDone, Refresh());
        EXPECT_EQ(c.storedExpiry, cache.expiresOn);
    }
}

TEST_F(OAuthHandlerTest, ReplyBodyLimitIsOneMebibyte) {
    // A valid reply padded with blanks to exactly the limit is read whole; one byte more fails.
    std::string reply = GoodReply();
    reply += std::string(kMaxTokenResponseBytes - reply.size(), ' ');
    Answer({200, reply});
    EXPECT_EQ(kRefreshDone, Refresh());
    cache = MemoryCache();
    cache.refresh = u"r";
    Answer({200, reply + " "});
    EXPECT_EQ(kRefreshFailed, Refresh());
    EXPECT_TRUE(LogHas(u"Token response exceeds the 1048576 byte limit; aborting"));
    EXPECT_EQ(0, cache.stores);
}

TEST_F(OAuthHandlerTest, SlowServerTimesOutByTheConfiguredLimit) {
    Answer({200, GoodReply(), std::chrono::milliseconds(3000)});
    EXPECT_EQ(kRefreshFailed, Refresh(u"", u"", {150, 1000}));
    EXPECT_TRUE(LogHas(u"WinHttp request failed. Last error: 0x00002ee2"));  // ERROR_WINHTTP_TIMEOUT
    EXPECT_EQ(0, cache.stores);
}

TEST_F(OAuthHandlerTest, UntrustedCertificateIsRefused) {
    kv::platform::SetWinHttpCaFileForTesting("");  // the system's authorities do not know the test's
    EXPECT_EQ(kRefreshFailed, Refresh());
    EXPECT_TRUE(LogHas(u"WinHttp request failed. Last error: 0x00002f8f"));  // ERROR_WINHTTP_SECURE_FAILURE
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(0, cache.stores);
}

TEST_F(OAuthHandlerTest, PlainHttpAndBadUrlsFailWithTheirStep) {
    BrivelOAuthHandler bad(u"ftp://127.0.0.1", u"", u"c", u"s", u"user", u"printing");
    EXPECT_EQ(kRefreshFailed, bad.RefreshExpiredToken(cache));
    EXPECT_TRUE(LogHas(u"WinHttpCrackUrl failed for 'ftp://127.0.0.1/oauth/access_token/'. Last error: 0x00002ee6"));
    BrivelOAuthHandler plain(u"http://127.0.0.1:" + kv::text::FromUtf8(std::to_string(server.Port())), u"", u"c",
                             u"s", u"user", u"printing");
    EXPECT_EQ(kRefreshFailed, plain.RefreshExpiredToken(cache));
    EXPECT_TRUE(LogHas(u"Refusing to send the token request without HTTPS"));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(server.HandshakeFailures().empty());  // not even a connection was made
    OAuthHandler generic(u"https://x", u"", u"c", u"s", u"user", u"printing");
    EXPECT_EQ(kRefreshFailed, generic.RefreshExpiredToken(cache));
    EXPECT_TRUE(LogHas(u"No generic OAuth2 token refresh is implemented; a derived handler must override this"));
}

TEST_F(OAuthHandlerTest, ProxyTextsAreSplitOrKept) {
    struct Case {
        std::u16string proxy;
        bool ok;
        std::u16string without, user, password;
        DWORD error;
    };
    const Case cases[] = {
        {u"", true, u"", u"", u"", 0},
        {u"proxy:8080", true, u"proxy:8080", u"", u"", 0},
        {u"http://bob:s%40cret@proxy:8080", true, u"http://proxy:8080", u"bob", u"s@cret", 0},
        {u"bob:pw@proxy:3128", true, u"proxy:3128", u"bob", u"pw", 0},
        {u"http://bob:pw@a:1;http://b:2", true, u"http://bob:pw@a:1;http://b:2", u"", u"", 0},
        {u"a@b://proxy:1", true, u"a@b://proxy:1", u"", u"", 0},  // "@" before the authority
        {u"http://bo@b:pw@proxy:1", false, u"", u"", u"", ERROR_WINHTTP_INVALID_URL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::text::ToUtf8(c.proxy));
        std::u16string without, user, password;
        DWORD error = 99;
        EXPECT_EQ(c.ok, SplitProxyCredentials(c.proxy, without, user, password, error));
        EXPECT_EQ(c.error, error);
        if (c.ok) {
            EXPECT_EQ(c.without, without);
            EXPECT_EQ(c.user, user);
            EXPECT_EQ(c.password, password);
        }
    }
}

TEST_F(OAuthHandlerTest, ProxyCredentialsNeverReachTheLog) {
    // The proxy refuses connections, so the request fails after the proxy line was logged.
    EXPECT_EQ(kRefreshFailed, Refresh(u"", u"http://bob:topsecret@127.0.0.1:1"));
    EXPECT_TRUE(LogHas(u"via proxyURL: http://127.0.0.1:1"));
    EXPECT_FALSE(LogHas(u"topsecret"));
    EXPECT_EQ(kRefreshFailed, Refresh(u"", u"http://bo@b:topsecret@127.0.0.1:1"));
    EXPECT_TRUE(LogHas(u"Could not parse the configured proxy"));
    EXPECT_FALSE(LogHas(u"topsecret"));
}

TEST(SignInTextTest, HelpersFollowTheirRules) {
    EXPECT_EQ(u"... (shortened)", ShortenSecretForLog(std::u16string(30, u'a')));
    EXPECT_EQ(u"... (shortened)", ShortenSecretForLog(std::u16string(26, u'a') + u"bcdef"));
    EXPECT_EQ(u"a%20b%20%20c", EncodeScopeSpaces(u"a b  c"));
    EXPECT_EQ(u"", ResponseTextForLog(""));
    EXPECT_EQ(u"<unconvertible response body>", ResponseTextForLog("\xff\xfe"));
    EXPECT_THROW(ToUtf8(u"\xD800"), std::runtime_error);
    EXPECT_THROW(FromUtf8("\xC3"), std::runtime_error);
    EXPECT_EQ(u"\u00e9", FromUtf8("\xC3\xA9"));
    EXPECT_EQ(133000000000000000ull, TimePointToFileTime(FileTimeToTimePoint(133000000009999999ull)));
}

}  // namespace
