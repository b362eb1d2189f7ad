// The access-token refresh, its cross-process guard and the text helpers of the sign-in log.
#include "signin/oauth_handler.h"

#include <boost/json.hpp>
#include <boost/system/error_code.hpp>
#include <limits>
#include <stdexcept>
#include <utility>

#include "foundation/Base64.h"
#include "platform/kernel.h"
#include "platform/security.h"
#include "platform/session.h"
#include "platform/text.h"
#include "signin/SignInLog.h"

namespace {

// Exchanges the stored refresh token for new tokens over HTTP and uses a named semaphore to
// coordinate the processes of one user. BrivelOAuthHandler::RefreshExpiredToken loads the refresh
// token, takes an OAuthGuard, decides from the cached times whether a refresh is due, posts the
// form, checks the JSON reply and stores tokens and times in the cache. Times are signed
// 100-nanosecond ticks since 1970 and become FILETIME counts only for the cache. The text helpers
// convert strictly between UTF-8 and UTF-16 and cut secrets out of text meant for the log.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
constexpr std::int64_t kTicksPerMinute = 600000000LL;
constexpr std::int64_t kRecentLimit = 3000000000LL;  // 5 minutes
constexpr std::int64_t kExpiryLimit = 9000000000LL;  // 15 minutes

// The SID of the process token's user in string form; empty when any step fails.
std::u16string TokenUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &token)) return {};
    std::u16string id;
    DWORD needed = 0;
    // Without a buffer this call is expected to fail and only reports the size. A size below
    // sizeof(TOKEN_USER) means that not even this worked, and the result stays empty.
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (needed >= sizeof(TOKEN_USER)) {
        // The 64-bit elements align the buffer for TOKEN_USER, which starts with a pointer. The
        // size rounds up: 44 bytes take (44 + 7) / 8 = 6 elements, or 48 bytes. The SID lies in
        // this same buffer, so the buffer must live until the conversion is done.
        std::vector<std::uint64_t> buffer((needed + 7) / 8);
        if (GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
                id = text;
                // ConvertSidToStringSidW allocates the text, and the caller must free it with
                // LocalFree once it is copied.
                LocalFree(text);
            }
        }
    }
    CloseHandle(token);
    return id;
}

// Tries the SID, then the user principal name, then a fresh GUID. The result becomes part of the
// semaphore's name, so two processes share a guard only when both arrive at the same text. It is
// empty only when the GUID fails as well.
std::u16string PerUserId() {
    std::u16string id = TokenUserSid();
    if (!id.empty()) return id;
    WCHAR name[256] = {};
    ULONG size = 256;
    if (GetUserNameExW(NameUserPrincipal, name, &size)) return std::u16string(name, size);
    KV_LOG(KV_LOG_WARNING, KV_SIGNIN_LOC("oauth_handler", "OAuthGuard::OAuthGuard"),
           u"Failed to get current user's name. Last error: 0x%08X", GetLastError());
    // A GUID guards only this process, but a refresh without any lock name would not even do that.
    GUID guid{};
    // A GUID in braces takes 38 characters plus the terminator, so 40 are enough.
    WCHAR text[40] = {};
    if (CoCreateGuid(&guid) == S_OK && StringFromGUID2(guid, text, 40) > 0) return text;
    return {};
}

// Finds `"name"` followed by a colon and a JSON string, and shortens that string's content.
void RedactMember(std::string& text, std::string_view name) {
    // The quotes belong to the search text, so a longer name that merely contains this one does
    // not match.
    const std::string quoted = "\"" + std::string(name) + "\"";
    size_t from = 0;
    while ((from = text.find(quoted, from)) != std::string::npos) {
        size_t i = from + quoted.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i >= text.size() || text[i] != ':') {
            // Without a colon the match is not a member name but, for instance, a string value,
            // and the search goes on behind it.
            from += quoted.size();
            continue;
        }
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i >= text.size() || text[i] != '"') {
            // A value that is not a string, such as null, is left as it stands.
            from = i;
            continue;
        }
        const size_t valueStart = i + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value. That step of 2 can overshoot the end of a cut-off text, which is why end is
        // limited afterwards.
        size_t end = valueStart;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        end = std::min(end, text.size());  // a cut-off reply: the rest is the value
        const std::u16string value = kv::text::FromUtf8(text.substr(valueStart, end - valueStart));
        const std::string shortened = kv::text::ToUtf8(ShortenSecretForLog(value));
        text.replace(valueStart, end - valueStart, shortened);
        // Continues behind the closing quote, so the inserted text is not searched again. After a
        // cut-off value this is one past the end, where find returns npos and the loop stops.
        from = valueStart + shortened.size() + 1;
    }
}

// a - b, held at the ends of the signed range: the cached times come from the registry and may
// hold any value.
std::int64_t SaturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    // Overflow needs operands of opposite sign, so the sign of b gives the direction: 1 minus the
    // smallest value is held at the maximum, and -2 minus the largest at the minimum.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::int64_t SignInClockNow() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks) - kUnixEpochAsFileTime;
}

std::int64_t FileTimeToTimePoint(std::uint64_t fileTime) {
    // Subtracting unsigned lets a count from before 1970 wrap and turn negative in the cast, with
    // no signed overflow. A missing time of 0 gives -116444736000000000.
    return static_cast<std::int64_t>(fileTime - static_cast<std::uint64_t>(kUnixEpochAsFileTime));
}

std::uint64_t TimePointToFileTime(std::int64_t timePoint) {
    // The whole seconds since 1601 fit the signed range for every time point; their tick count
    // need not (an expiry near the top of the range), and is formed as the unsigned FILETIME it is.
    const std::int64_t seconds = timePoint / kTicksPerSecond + 11644473600LL;
    // The fraction of a second is lost: 17000000 ticks, 1.7 seconds after 1970, become 11644473601
    // seconds and thus 116444736010000000.
    return static_cast<std::uint64_t>(seconds) * static_cast<std::uint64_t>(kTicksPerSecond);
}

std::string ToUtf8(std::u16string_view text) {
    // The API reports a length of 0 as an error, so empty text would otherwise end in the
    // exception below.
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // The first call measures and the second writes. The explicit length keeps a terminator out of
    // the result, and WC_ERR_INVALID_CHARS makes an unpaired surrogate fail instead of being
    // replaced.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) throw std::runtime_error("text cannot be converted to UTF-8");
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    // Malformed bytes raise an exception, so a damaged token is not passed on in altered form.
    if (chars <= 0) throw std::runtime_error("text is not valid UTF-8");
    std::u16string out(static_cast<size_t>(chars), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), chars);
    return out;
}

std::u16string ResponseTextForLog(const std::string& body) {
    if (body.empty()) return {};
    // The API takes an int, so the length is capped at the largest one.
    const int length = static_cast<int>(std::min<size_t>(body.size(), 0x7FFFFFFF));
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, body.data(), length, nullptr, 0);
    // Gives a fixed text where FromUtf8 would throw, so that a malformed body does not replace the
    // failure being logged with an exception.
    if (chars <= 0) return u"<unconvertible response body>";
    std::u16string out(static_cast<size_t>(chars), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, body.data(), length, out.data(), chars);
    return out;
}

std::u16string RedactedResponseTextForLog(const std::string& body) {
    // The caller's body stays intact, and both members are shortened before the text is converted.
    std::string text = body;
    RedactMember(text, "access_token");
    RedactMember(text, "refresh_token");
    return ResponseTextForLog(text);
}

// No character of a secret reaches the log, not even its tail: the log file is readable by anyone
// who can read the user's diagnostics.
std::u16string ShortenSecretForLog(const std::u16string&) { return u"... (shortened)"; }

std::u16string ProxyWithoutCredentialsForLog(const std::u16string& proxy) {
    // The credentials end at the last "@" of the authority: a user part holding "@" itself is hidden whole.
    const size_t scheme = proxy.find(u"://");
    const size_t start = scheme == std::u16string::npos ? 0 : scheme + 3;
    size_t end = proxy.find(u'/', start);
    if (end == std::u16string::npos) end = proxy.size();
    // The search runs backwards from the last character of the authority, and the test for 0 keeps
    // an empty proxy from wrapping to a huge index. For "user:p@ss@proxy:8080" start is 0, end is
    // 20 and at is 9, which leaves "proxy:8080".
    const size_t at = proxy.rfind(u'@', end == 0 ? 0 : end - 1);
    if (at == std::u16string::npos || at < start) return proxy;
    return proxy.substr(0, start) + proxy.substr(at + 1);
}

// Makes the scope list fit the form body: "printing accounts" becomes "printing%20accounts". Other
// characters pass through unchanged.
std::u16string EncodeScopeSpaces(const std::u16string& scopes) {
    std::u16string out;
    for (char16_t c : scopes) {
        if (c == u' ')
            out += u"%20";
        else
            out += c;
    }
    return out;
}

OAuthGuard::OAuthGuard(DWORD waitMilliseconds) {
    // The Global prefix places the name in the namespace shared by all sessions, so processes of
    // one user meet even when they run in different sessions.
    m_name = u"Global\\" + PerUserId() + u"-brivelTokenSync";
    KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("oauth_handler", "OAuthGuard::OAuthGuard"), u"Creating sync-object '%s'...",
           m_name.c_str());
    // An initial and maximum count of 1 makes the semaphore work as a lock. If the name exists
    // already, the existing object is opened and its current count stays, so a holder elsewhere
    // still blocks the wait below.
    m_semaphore = CreateSemaphoreW(nullptr, 1, 1, m_name.c_str());
    if (m_semaphore == nullptr)
        KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("oauth_handler", "OAuthGuard::OAuthGuard"),
               u"Finished creating sync-object '%s'. Last error: 0x%08x", m_name.c_str(), GetLastError());
    KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("oauth_handler", "OAuthGuard::OAuthGuard"),
           u"Finished creating sync-object '%s'. Waiting for access...", m_name.c_str());
    // After a failed creation the handle is null and the wait returns WAIT_FAILED, so m_waitResult
    // equals WAIT_OBJECT_0 only when the count was really taken.
    m_waitResult = WaitForSingleObject(m_semaphore, waitMilliseconds);
    KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("oauth_handler", "OAuthGuard::OAuthGuard"), u"Wait completed with state %d",
           static_cast<int>(m_waitResult));
}

OAuthGuard::~OAuthGuard() {
    if (m_semaphore == nullptr) return;
    // Only a successful wait took the count, so only then is it given back. Releasing after a
    // timeout would let another process in while the holder is still at work.
    if (m_waitResult == WAIT_OBJECT_0 && !ReleaseSemaphore(m_semaphore, 1, nullptr))
        KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("oauth_handler", "OAuthGuard::~OAuthGuard"),
               u"Failed to release sync-object '%s'. Last error: 0x%08x", m_name.c_str(), GetLastError());
    CloseHandle(m_semaphore);
}

// Trailing slashes are cut from the base URL because the request path is appended with a leading
// one.
OAuthHandler::OAuthHandler(std::u16string baseUrl, std::u16string proxy, std::u16string clientId,
                           std::u16string clientSecret, std::u16string accountKind, std::u16string scopes,
                           OAuthTimeouts timeouts)
    : m_baseUrl(std::move(baseUrl)),
      m_proxy(std::move(proxy)),
      m_clientId(std::move(clientId)),
      m_clientSecret(std::move(clientSecret)),
      m_accountKind(std::move(accountKind)),
      m_scopes(std::move(scopes)),
      m_timeouts(timeouts) {
    while (!m_baseUrl.empty() && m_baseUrl.back() == u'/') m_baseUrl.pop_back();
}

OAuthHandler::~OAuthHandler() = default;

std::uint32_t OAuthHandler::RefreshExpiredToken(ITokenCache& /*cache*/) {
    KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("oauth_handler", "OAuthHandler::RefreshExpiredToken"),
           u"No generic OAuth2 token refresh is implemented; a derived handler must override this");
    return kRefreshFailed;
}

BrivelOAuthHandler::~BrivelOAuthHandler() = default;

std::uint32_t BrivelOAuthHandler::RefreshExpiredToken(ITokenCache& cache) {
#define KV_REFRESH_LOC KV_SIGNIN_LOC("oauth_handler", "BrivelOAuthHandler::RefreshExpiredToken")
    // Loaded before the guard is taken, so a missing token returns without waiting for another
    // process.
    const std::u16string refreshToken = cache.LoadRefreshToken().value_or(std::u16string());
    if (refreshToken.empty()) {
        KV_LOG(KV_LOG_ERROR, KV_REFRESH_LOC, u"refresh token is invalid");
        return kRefreshNoRefreshToken;
    }
    // Held until the method returns, which covers the time checks, the request and the storing.
    // Early returns and exceptions release it through the destructor.
    OAuthGuard guard(m_timeouts.guardWaitMs);

    // Checked under the guard: a process that waited while another refreshed finds young tokens here.
    const std::int64_t acquiredOn = FileTimeToTimePoint(cache.LoadAcquiredOn().value_or(0));
    std::int64_t now = SignInClockNow();
    const std::int64_t age = SaturatingDifference(now, acquiredOn);
    // An age of 299 seconds, 2990000000 ticks, still counts as recent, while 300 seconds reach the
    // limit and go on. A missing AcquiredOn gives an age of centuries and passes as well.
    if (age < kRecentLimit) {
        KV_LOG(KV_LOG_INFO, KV_REFRESH_LOC,
               u"access token was refreshed recently, %ld minutes ago, (refresh will only be done when token is at "
               u"least 5min old)",
               static_cast<LONG>(age / kTicksPerMinute));
        return kRefreshNotDueRecent;
    }
    const std::int64_t expiresOn = FileTimeToTimePoint(cache.LoadExpiresOn().value_or(0));
    now = SignInClockNow();
    const std::int64_t remaining = SaturatingDifference(expiresOn, now);
    // With a lifetime of 3600 seconds, 20 minutes remain 40 minutes after a refresh and nothing is
    // sent. At 45 minutes the remaining 9000000000 ticks are no longer above the limit and the
    // refresh goes ahead. A missing ExpiresOn lies far in the past and leads to a refresh too.
    if (remaining > kExpiryLimit) {
        KV_LOG(KV_LOG_INFO, KV_REFRESH_LOC,
               u"access token will expire in: %ld minutes (refresh will only be done 15 min before)",
               static_cast<LONG>(remaining / kTicksPerMinute));
        return kRefreshNotDueExpiry;
    }

    // The body holds the refresh token in full and must stay out of the log, as must the
    // authorization value built below.
    const std::string body = "grant_type=refresh_token&refresh_token=" + ToUtf8(refreshToken) +
                             "&scope=" + ToUtf8(EncodeScopeSpaces(m_scopes));
    if (m_proxy.empty())
        KV_LOG(KV_LOG_INFO, KV_REFRESH_LOC, u"Starting direct connection to host: %s", m_baseUrl.c_str());
    else
        KV_LOG(KV_LOG_INFO, KV_REFRESH_LOC, u"Starting HTTP proxy connection to host: %s via proxyURL: %s",
               m_baseUrl.c_str(), ProxyWithoutCredentialsForLog(m_proxy).c_str());
    // The colon stays even when the client secret is empty, since Basic authentication splits the
    // two parts there.
    const std::string credentials = ToUtf8(m_clientId) + ":" + ToUtf8(m_clientSecret);
    const std::u16string authorization =
        u"Basic " +
        kv::text::FromUtf8(Base64Encode(reinterpret_cast<const BYTE*>(credentials.data()),
                                        static_cast<DWORD>(credentials.size())));
    const std::u16string url = m_baseUrl + u"/oauth/access_token/";
    KV_LOG(KV_LOG_INFO, KV_REFRESH_LOC, u"URL for token refresh: %s", url.c_str());

    HttpReply reply;
    if (!HttpPostForm(url, m_proxy, authorization, body, reply, m_timeouts.httpPhaseMs)) {
        KV_LOG(KV_LOG_ERROR, KV_REFRESH_LOC, u"Request did not complete");
        return kRefreshFailed;
    }
    if (reply.status != 200) {
        KV_LOG(KV_LOG_ERROR, KV_REFRESH_LOC, u"Response is invalid (status code: %d): %s",
               static_cast<int>(reply.status), RedactedResponseTextForLog(reply.body).c_str());
        return kRefreshFailed;
    }
    // With an error code, parse reports bad JSON through ec instead of throwing, so a broken reply
    // ends in kRefreshFailed like the other bad replies.
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(reply.body, ec);
    if (ec || !parsed.is_object()) {
        KV_LOG(KV_LOG_ERROR, KV_REFRESH_LOC, u"Token response is not a valid JSON object: %s",
               RedactedResponseTextForLog(reply.body).c_str());
        return kRefreshFailed;
    }
    const boost::json::object& object = parsed.as_object();
    const boost::json::value* accessToken = object.if_contains("access_token");
    const boost::json::value* newRefreshToken = object.if_contains("refresh_token");
    const boost::json::value* expiresIn = object.if_contains("expires_in");
    // Presence and type of these three members are checked before the first store, so a reply that
    // fails either check leaves the cached tokens and times as they were.
    if (!accessToken || !newRefreshToken || !expiresIn) {
        KV_LOG(KV_LOG_ERROR, KV_REFRESH_LOC, u"Missing access or refresh token(s) or 'expires_in': %s",
               RedactedResponseTextForLog(reply.body).c_str());
        return kRefreshFailed;
    }
    // The parser gives int64 for integers that fit and uint64 for larger positive ones, so both
    // are accepted here. A number such as 3600.0 is a double and is refused.
    if (!accessToken->is_string() || !newRefreshToken->is_string() || !(expiresIn->is_int64() || expiresIn->is_uint64())) {
        KV_LOG(KV_LOG_ERROR, KV_REFRESH_LOC,
               u"Invalid access or refresh token(s) or expiresIn received (not string format, not int format): %s",
               RedactedResponseTextForLog(reply.body).c_str());
        return kRefreshFailed;
    }
    cache.StoreAccessToken(FromUtf8(accessToken->as_string()));
    cache.StoreRefreshToken(FromUtf8(newRefreshToken->as_string()));
    // Read again because the request took time. One reading serves both stored times, so they
    // differ by exactly the lifetime.
    now = SignInClockNow();
    const std::int64_t seconds = expiresIn->to_number<std::int64_t>();  // throws above the signed range
    std::int64_t lifetime = 0, expiry = 0;
    // 3600 seconds become 36000000000 ticks. Above 922337203685 seconds the product leaves the
    // signed range, and the exception reaches RefreshAccessToken, which then turns to the login
    // tool.
    if (__builtin_mul_overflow(seconds, kTicksPerSecond, &lifetime) || __builtin_add_overflow(now, lifetime, &expiry))
        throw std::out_of_range("expires_in is out of range");
    cache.StoreExpiresOn(TimePointToFileTime(expiry));
    cache.StoreAcquiredOn(TimePointToFileTime(now));
    KV_LOG(KV_LOG_INFO, KV_REFRESH_LOC, u"Token refresh succeeded");
    return kRefreshDone;
#undef KV_REFRESH_LOC
}
