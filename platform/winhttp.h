#pragma once
// HTTP requests of the stand-in with WinHTTP names, signatures and error codes, carried out by libcurl.
// Only the synchronous use is modelled: open a session, connect to a server, open a request, add
// headers and options, send it with its body, receive the response, query the status, read the body.
//
// Security: a request with WINHTTP_FLAG_SECURE is HTTPS with the peer's certificate and host name
// verified against the system's trusted authorities (libcurl's defaults); nothing here turns that off.
// Tests may name an authority file in place of the system's (tests/interface/winhttp.h) so that a
// loopback server with a certificate made at test time is trusted; verification itself stays on.
//
// Limits: host names up to 255 characters, header text up to 65535 characters; a response body is
// held in memory up to 16 MiB (kMaxBufferedResponseBytes) - a longer one fails the receive with
// ERROR_NOT_ENOUGH_MEMORY. Timeouts: resolve + connect bound the connection set-up; connect + send +
// receive bound the whole exchange (a value of 0 means no limit). Errors are set as the thread's last
// error with the WinHTTP codes below.
#include <string>

#include "platform/errors.h"
#include "platform/types.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;
using INTERNET_SCHEME = int;

constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTP = 1;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTPS = 2;
constexpr INTERNET_PORT INTERNET_DEFAULT_PORT = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

struct URL_COMPONENTS {
    DWORD dwStructSize;
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
using URL_COMPONENTSW = URL_COMPONENTS;

constexpr DWORD ICU_ESCAPE = 0x80000000u;
constexpr DWORD ICU_DECODE = 0x10000000u;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000u;  // not supported: WinHttpOpen fails with ERROR_NOT_SUPPORTED
inline constexpr LPCWSTR WINHTTP_NO_PROXY_NAME = nullptr;
inline constexpr LPCWSTR WINHTTP_NO_PROXY_BYPASS = nullptr;
inline constexpr LPCWSTR WINHTTP_NO_REFERER = nullptr;
inline constexpr LPCWSTR* WINHTTP_DEFAULT_ACCEPT_TYPES = nullptr;
inline constexpr LPCWSTR WINHTTP_NO_ADDITIONAL_HEADERS = nullptr;
inline constexpr LPVOID WINHTTP_NO_REQUEST_DATA = nullptr;
inline constexpr LPCWSTR WINHTTP_HEADER_NAME_BY_INDEX = nullptr;
inline constexpr LPDWORD WINHTTP_NO_HEADER_INDEX = nullptr;

constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000u;

constexpr DWORD WINHTTP_OPTION_PROXY_USERNAME = 0x1002;
constexpr DWORD WINHTTP_OPTION_PROXY_PASSWORD = 0x1003;

constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000u;
constexpr DWORD WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;

constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000u;

// WinHTTP error codes.
constexpr DWORD WINHTTP_ERROR_BASE = 12000;
constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_WINHTTP_INVALID_OPTION = 12009;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;

// The proxy text of WINHTTP_ACCESS_TYPE_NAMED_PROXY names one proxy ("host:port" or "http://host:port");
// proxy credentials come only from the two options. Bypass lists are accepted and ignored.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
// Negative values give ERROR_INVALID_PARAMETER. Inherited by connections and requests opened later.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout);
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT serverPort, DWORD reserved);
// Verb and object name up to 4096 characters each; version, referrer and accept types are accepted.
HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* acceptTypes, DWORD flags);
// Only the proxy user name and password are modelled; the length is in characters.
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);
// Headers separated by CRLF; length in characters or (DWORD)-1 for a terminated text. REPLACE|ADD
// replaces a header of the same name or adds it.
BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD headersLength, DWORD modifiers);
// The whole exchange runs here; WinHttpReceiveResponse reports its outcome. The optional data is copied.
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR context);
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
// Only WINHTTP_QUERY_STATUS_CODE, as a number (WINHTTP_QUERY_FLAG_NUMBER, 4 bytes) or as text.
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD index);
// Bytes of the body that can be read now (at most 8 KiB at a time); 0 at the end.
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD bytesAvailable);
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);
BOOL WinHttpCloseHandle(HINTERNET handle);
// Splits "scheme://user:password@host:port/path?extra". A component asked for with a buffer is copied
// there (its length in characters with the terminator on entry, without it on return;
// ERROR_INSUFFICIENT_BUFFER when it does not fit); asked for with a null pointer and a non-zero length it
// is pointed at inside the URL. Without an extra-info request the query stays in the path. ICU_DECODE
// decodes %XX escapes of copied components. Schemes: http and https only (else
// ERROR_WINHTTP_UNRECOGNIZED_SCHEME); no host or a bad port gives ERROR_WINHTTP_INVALID_URL.
BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components);

namespace kv::platform {

constexpr size_t kMaxBufferedResponseBytes = 16u * 1024u * 1024u;

// What the last failed exchange of this thread reported (libcurl's and the TLS library's text), for
// the caller's log line; never holds request headers or body.
std::string WinHttpLastFailureDetail();

}  // namespace kv::platform
