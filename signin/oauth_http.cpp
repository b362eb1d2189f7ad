// The token request over WinHTTP and the proxy-credential split of the sign-in.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/winhttp.h"
#include "signin/SignInLog.h"
#include "signin/oauth_handler.h"

namespace {

// Closes a WinHTTP handle on every path.
class WinHttpHandle {
public:
    explicit WinHttpHandle(HINTERNET handle = nullptr) : m_handle(handle) {}
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;
    ~WinHttpHandle() {
        if (m_handle) WinHttpCloseHandle(m_handle);
    }
    HINTERNET Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HINTERNET m_handle;
};

void LogFailureDetail() {
    const std::string detail = kv::platform::WinHttpLastFailureDetail();
    if (!detail.empty())
        KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("oauth_http", "HttpPostForm"), u"WinHTTP reported: %S", detail.c_str());
}

}  // namespace

bool SplitProxyCredentials(const std::u16string& proxy, std::u16string& proxyWithoutCredentials,
                           std::u16string& user, std::u16string& password, DWORD& error) {
    proxyWithoutCredentials = proxy;
    user.clear();
    password.clear();
    error = 0;
    const size_t at = proxy.find(u'@');
    if (proxy.empty() || at == std::u16string::npos || proxy.find(u';') != std::u16string::npos) return true;
    const size_t scheme = proxy.find(u"://");
    const size_t authorityStart = scheme == std::u16string::npos ? 0 : scheme + 3;
    if (at < authorityStart) return true;

    const std::u16string crackable = scheme == std::u16string::npos ? u"http://" + proxy : proxy;
    std::vector<WCHAR> userBuffer(257), passwordBuffer(257);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszUserName = userBuffer.data();
    parts.dwUserNameLength = 257;
    parts.lpszPassword = passwordBuffer.data();
    parts.dwPasswordLength = 257;
    parts.dwHostNameLength = 1;
    if (!WinHttpCrackUrl(crackable.c_str(), static_cast<DWORD>(crackable.size()), ICU_DECODE, &parts)) {
        error = GetLastError();
        return false;
    }
    proxyWithoutCredentials = proxy.substr(0, authorityStart) + proxy.substr(at + 1);
    if (proxyWithoutCredentials.find(u'@') != std::u16string::npos) {
        proxyWithoutCredentials = proxy;
        error = ERROR_WINHTTP_INVALID_URL;
        return false;
    }
    user.assign(userBuffer.data(), parts.dwUserNameLength);
    password.assign(passwordBuffer.data(), parts.dwPasswordLength);
    return true;
}

bool HttpPostForm(const std::u16string& url, const std::u16string& proxy, const std::u16string& authorization,
                  const std::string& body, HttpReply& reply, DWORD phaseTimeoutMs) {
#define KV_POST_LOC KV_SIGNIN_LOC("oauth_http", "HttpPostForm")
    std::vector<WCHAR> host(257), path(4097);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = 257;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = 4097;
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpCrackUrl failed for '%s'. Last error: 0x%08x", url.c_str(),
               GetLastError());
        return false;
    }
    // The request carries the client secret and the refresh token: never over plain HTTP.
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"Refusing to send the token request without HTTPS: '%s'", url.c_str());
        return false;
    }
    std::u16string proxyName, proxyUser, proxyPassword;
    if (!proxy.empty()) {
        DWORD error = 0;
        if (!SplitProxyCredentials(proxy, proxyName, proxyUser, proxyPassword, error)) {
            KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"Could not parse the configured proxy '%s'. Last error: 0x%08x",
                   ProxyWithoutCredentialsForLog(proxy).c_str(), error);
            return false;
        }
    }
    WinHttpHandle session(WinHttpOpen(u"KelvaneClient",
                                      proxyName.empty() ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                      proxyName.empty() ? WINHTTP_NO_PROXY_NAME : proxyName.c_str(),
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpOpen failed. Last error: 0x%08x", GetLastError());
        return false;
    }
    const int timeout = static_cast<int>(std::min<DWORD>(phaseTimeoutMs, 0x7FFFFFFF));
    WinHttpSetTimeouts(session.Get(), timeout, timeout, timeout, timeout);
    WinHttpHandle connection(WinHttpConnect(session.Get(), host.data(), parts.nPort, 0));
    if (!connection) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpConnect to '%s' failed. Last error: 0x%08x", host.data(),
               GetLastError());
        return false;
    }
    WinHttpHandle request(WinHttpOpenRequest(connection.Get(), u"POST", path.data(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpOpenRequest failed. Last error: 0x%08x", GetLastError());
        return false;
    }
    if (!proxyUser.empty() &&
        (!WinHttpSetOption(request.Get(), WINHTTP_OPTION_PROXY_USERNAME, proxyUser.data(),
                           static_cast<DWORD>(proxyUser.size())) ||
         !WinHttpSetOption(request.Get(), WINHTTP_OPTION_PROXY_PASSWORD, proxyPassword.data(),
                           static_cast<DWORD>(proxyPassword.size())))) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"Could not apply the configured proxy credentials. Last error: 0x%08x",
               GetLastError());
        return false;
    }
    const std::u16string headers =
        u"Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nAuthorization: " + authorization;
    if (!WinHttpAddRequestHeaders(request.Get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpAddRequestHeaders failed. Last error: 0x%08x", GetLastError());
        return false;
    }
    const DWORD bodyLength = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(body.data()), bodyLength,
                            bodyLength, 0) ||
        !WinHttpReceiveResponse(request.Get(), nullptr)) {
        const DWORD error = GetLastError();
        LogFailureDetail();
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttp request failed. Last error: 0x%08x", error);
        return false;
    }
    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
        KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpQueryHeaders failed. Last error: 0x%08x", GetLastError());
        return false;
    }
    reply.status = status;
    reply.body.clear();
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.Get(), &available)) {
            KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpQueryDataAvailable failed. Last error: 0x%08x", GetLastError());
            return false;
        }
        if (available == 0) return true;
        if (reply.body.size() + available > kMaxTokenResponseBytes) {
            KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"Token response exceeds the %u byte limit; aborting",
                   kMaxTokenResponseBytes);
            return false;
        }
        const size_t start = reply.body.size();
        reply.body.resize(start + available);
        DWORD read = 0;
        if (!WinHttpReadData(request.Get(), reply.body.data() + start, available, &read)) {
            reply.body.resize(start);
            KV_LOG(KV_LOG_ERROR, KV_POST_LOC, u"WinHttpReadData failed. Last error: 0x%08x", GetLastError());
            return false;
        }
        reply.body.resize(start + read);
    }
#undef KV_POST_LOC
}
