#pragma once
// Renewal of the cloud printing service's OAuth access token with the refresh-token grant: one HTTPS
// form POST to "<base URL>/oauth/access_token/" under a per-user cross-process semaphore, the JSON
// reply checked and the new tokens stored in an ITokenCache.
//
// Secrets: access and refresh tokens, the client secret and proxy credentials are never logged whole;
// every reply body that reaches the log has its token values shortened (ShortenSecretForLog).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "signin/token_cache.h"

// Results of RefreshExpiredToken.
constexpr std::uint32_t kRefreshDone = 0;
constexpr std::uint32_t kRefreshNoRefreshToken = 1;
constexpr std::uint32_t kRefreshNotDueExpiry = 2;
constexpr std::uint32_t kRefreshNotDueRecent = 3;
constexpr std::uint32_t kRefreshFailed = 4;

// The waits of one refresh. The defaults are the product's; tests pass short ones.
struct OAuthTimeouts {
    DWORD httpPhaseMs = 30000;   // each WinHTTP phase: resolve, connect, send, receive
    DWORD guardWaitMs = 300000;  // the wait for another process's refresh to end
};

// The largest token reply accepted; a longer one fails the request.
constexpr DWORD kMaxTokenResponseBytes = 1048576;

// 100-nanosecond ticks since 1970-01-01 UTC (the precise system clock).
std::int64_t SignInClockNow();
std::int64_t FileTimeToTimePoint(std::uint64_t fileTime);
std::uint64_t TimePointToFileTime(std::int64_t timePoint);  // whole seconds

// Strict conversions: throw std::runtime_error on an unpaired surrogate or invalid UTF-8.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// A reply body as log text: empty for an empty body, "<unconvertible response body>" for bad UTF-8.
std::u16string ResponseTextForLog(const std::string& body);
// The body for the log with the string values of "access_token" and "refresh_token" shortened; the
// text need not be valid JSON (a cut-off reply still has its tokens hidden).
std::u16string RedactedResponseTextForLog(const std::string& body);
// "...<last five> (shortened)" for a value of 31 characters or more, "... (shortened)" otherwise.
std::u16string ShortenSecretForLog(const std::u16string& value);
// The proxy text without its "user:password@" part.
std::u16string ProxyWithoutCredentialsForLog(const std::u16string& proxy);
std::u16string EncodeScopeSpaces(const std::u16string& scopes);

struct HttpReply {
    std::uint32_t status = 0;
    std::string body;
};

// One synchronous POST of `body`; true when a status was read and the whole body (at most
// kMaxTokenResponseBytes) was received. The reason of a failure is logged.
bool HttpPostForm(const std::u16string& url, const std::u16string& proxy, const std::u16string& authorization,
                  const std::string& body, HttpReply& reply, DWORD phaseTimeoutMs = 30000);
// Splits "scheme://user:password@host:port" into the proxy without credentials, user and password.
// A text without "@", with ";" (a list) or with "@" only after the authority is used unchanged.
// False with `error` set when the text cannot be cracked or holds a second "@" (ERROR_WINHTTP_INVALID_URL).
bool SplitProxyCredentials(const std::u16string& proxy, std::u16string& proxyWithoutCredentials,
                           std::u16string& user, std::u16string& password, DWORD& error);

// The cross-process lock of one refresh: the semaphore "Global\<user id>-brivelTokenSync" (count 1),
// waited for at most `waitMilliseconds`; the refresh goes on unguarded after a time-out or without a handle.
class OAuthGuard {
public:
    explicit OAuthGuard(DWORD waitMilliseconds = 300000);
    OAuthGuard(const OAuthGuard&) = delete;
    OAuthGuard& operator=(const OAuthGuard&) = delete;
    virtual ~OAuthGuard();

    const std::u16string& Name() const { return m_name; }
    DWORD WaitResult() const { return m_waitResult; }

private:
    std::u16string m_name;
    HANDLE m_semaphore = nullptr;
    DWORD m_waitResult = WAIT_FAILED;
};

class OAuthHandler {
public:
    OAuthHandler(std::u16string baseUrl, std::u16string proxy, std::u16string clientId, std::u16string clientSecret,
                 std::u16string accountKind, std::u16string scopes, OAuthTimeouts timeouts = {});
    OAuthHandler(const OAuthHandler&) = delete;
    OAuthHandler& operator=(const OAuthHandler&) = delete;
    virtual ~OAuthHandler();

    // The generic handler has no refresh: logs an error and returns kRefreshFailed.
    virtual std::uint32_t RefreshExpiredToken(ITokenCache& cache);

protected:
    std::u16string m_baseUrl;  // without trailing "/"
    std::u16string m_proxy;
    std::u16string m_clientId;
    std::u16string m_clientSecret;
    std::u16string m_accountKind;  // carried, not sent
    std::u16string m_scopes;       // separated by spaces
    OAuthTimeouts m_timeouts;
};

// The handler of the cloud printing service. Exceptions of the text conversions, allocation and an
// "expires_in" above the signed 64-bit range pass to the caller.
class BrivelOAuthHandler : public OAuthHandler {
public:
    using OAuthHandler::OAuthHandler;
    ~BrivelOAuthHandler() override;
    std::uint32_t RefreshExpiredToken(ITokenCache& cache) override;
};
