// The WinHTTP-shaped layer as the sign-in uses it: URL splitting and handle misuse.
#include <gtest/gtest.h>

#include <string>

#include "platform/winhttp.h"

namespace {

struct Cracked {
    BOOL ok = FALSE;
    DWORD error = 0;
    INTERNET_SCHEME scheme = 0;
    INTERNET_PORT port = 0;
    std::u16string host, user, password, path;
};

Cracked Crack(const std::u16string& url, DWORD flags = 0) {
    WCHAR host[257] = {}, user[257] = {}, password[257] = {}, path[4097] = {};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 257;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 257;
    parts.lpszPassword = password;
    parts.dwPasswordLength = 257;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 4097;
    Cracked out;
    SetLastError(0);
    out.ok = WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), flags, &parts);
    out.error = GetLastError();
    if (out.ok) {
        out.scheme = parts.nScheme;
        out.port = parts.nPort;
        out.host.assign(host, parts.dwHostNameLength);
        out.user.assign(user, parts.dwUserNameLength);
        out.password.assign(password, parts.dwPasswordLength);
        out.path.assign(path, parts.dwUrlPathLength);
    }
    return out;
}

TEST(WinHttpTest, CrackUrlSplitsWhatTheRequestNeeds) {
    struct Case {
        std::u16string url;
        DWORD flags;
        BOOL ok;
        DWORD error;
        INTERNET_SCHEME scheme;
        INTERNET_PORT port;
        std::u16string host, user, password, path;
    };
    const Case cases[] = {
        {u"https://account.test/oauth/access_token/", 0, TRUE, 0, INTERNET_SCHEME_HTTPS, 443, u"account.test", u"", u"",
         u"/oauth/access_token/"},
        {u"HTTP://127.0.0.1:8080", 0, TRUE, 0, INTERNET_SCHEME_HTTP, 8080, u"127.0.0.1", u"", u"", u""},
        {u"http://a%40b:p%3Aw@proxy:3128/x?y=1", ICU_DECODE, TRUE, 0, INTERNET_SCHEME_HTTP, 3128, u"proxy", u"a@b",
         u"p:w", u"/x?y=1"},
        {u"ftp://host/", 0, FALSE, ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, 0, u"", u"", u"", u""},
        {u"no scheme", 0, FALSE, ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, 0, u"", u"", u"", u""},
        {u"https:///path", 0, FALSE, ERROR_WINHTTP_INVALID_URL, 0, 0, u"", u"", u"", u""},
        {u"https://host:99999/", 0, FALSE, ERROR_WINHTTP_INVALID_URL, 0, 0, u"", u"", u"", u""},
        {u"https://host:8x/", 0, FALSE, ERROR_WINHTTP_INVALID_URL, 0, 0, u"", u"", u"", u""},
        {u"https://" + std::u16string(256, u'h') + u"/", 0, FALSE, ERROR_WINHTTP_INVALID_URL, 0, 0, u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
        const Cracked got = Crack(c.url, c.flags);
        EXPECT_EQ(c.ok, got.ok);
        if (!c.ok) {
            EXPECT_EQ(c.error, got.error);
            continue;
        }
        EXPECT_EQ(c.scheme, got.scheme);
        EXPECT_EQ(c.port, got.port);
        EXPECT_EQ(c.host, got.host);
        EXPECT_EQ(c.user, got.user);
        EXPECT_EQ(c.password, got.password);
        EXPECT_EQ(c.path, got.path);
    }
}

TEST(WinHttpTest, ShortBufferAsksForTheSize) {
    WCHAR host[4] = {};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 4;
    const std::u16string url = u"https://longhost/";
    EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(9u, parts.dwHostNameLength);
}

TEST(WinHttpTest, HandlesAreCheckedByKind) {
    HINTERNET session = WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(nullptr, WinHttpOpenRequest(session, u"POST", u"/", nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, GetLastError());
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", 1, 0);
    ASSERT_NE(nullptr, connection);
    HINTERNET request = WinHttpOpenRequest(connection, u"POST", u"/", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
    ASSERT_NE(nullptr, request);
    DWORD status = 0, size = sizeof status;
    EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status,
                                     &size, nullptr));
    EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, GetLastError());  // nothing received yet
    // A header line with a bare line feed would smuggle a second header in.
    EXPECT_FALSE(WinHttpAddRequestHeaders(request, u"X-A: 1\nX-B: 2", static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));  // nothing listens on port 1
    EXPECT_EQ(ERROR_WINHTTP_CANNOT_CONNECT, GetLastError());
    EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
    EXPECT_EQ(ERROR_WINHTTP_CANNOT_CONNECT, GetLastError());
    EXPECT_FALSE(WinHttpSetTimeouts(session, -1, 0, 0, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(WinHttpCloseHandle(request));
    EXPECT_TRUE(WinHttpCloseHandle(connection));
    EXPECT_TRUE(WinHttpCloseHandle(session));
    EXPECT_FALSE(WinHttpCloseHandle(session));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
