// WinHTTP sessions, connections and requests of the stand-in, over libcurl. The whole exchange of a
// request runs synchronously inside WinHttpSendRequest; the later calls read what it kept.
#include <curl/curl.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/WinHttpInternal.h"
#include "platform/text.h"
#include "platform/winhttp.h"

namespace kv::platform {
namespace {

// Turns WinHTTP-style calls into blocking libcurl transfers. A session handle leads to a
// connection and that to a request; the child holds its parent by shared pointer and starts with a
// copy of its timeouts. Headers and proxy credentials gather in the request until the send, which
// runs the transfer on the calling thread and leaves status and body there. The response must then
// be received before the status is queried or data is read, since those calls test a flag that
// receiving sets. Failures go to SetLastError, with a fuller text kept per thread.
struct Timeouts {
    int resolve = 0;  // WinHTTP's defaults: no resolve limit, 60 s connect, 30 s send and receive
    int connect = 60000;
    int send = 30000;
    int receive = 30000;
};

// Common base that lets WinHttpSetTimeouts and WinHttpCloseHandle take a session, connection or
// request, while the cast from KernelObject still refuses other objects. Timeouts are copied when
// a child is opened, so a later change on a parent does not reach existing children.
struct InternetObject : KernelObject {
    Timeouts timeouts;
};

struct Session : InternetObject {
    std::string agent;
    DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::string proxy;
};

struct Connection : InternetObject {
    std::shared_ptr<Session> session;
    std::string host;
    INTERNET_PORT port = 0;
};

// State of one exchange, which moves from open to sent to received and not back: nothing resets
// the two flags, so another exchange needs a new request handle.
struct Request : InternetObject {
    std::shared_ptr<Connection> connection;
    std::string verb;
    std::string path;
    bool secure = false;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order added
    std::string proxyUser;
    std::string proxyPassword;

    bool sent = false;
    DWORD outcome = ERROR_WINHTTP_INCORRECT_HANDLE_STATE;  // of the exchange, reported by ReceiveResponse
    bool received = false;
    long status = 0;
    // Filled by CollectBody during the send and emptied if the transfer fails, so a partial reply
    // is not kept.
    std::string body;
    // Stays at or below body.size(), so the subtractions in WinHttpQueryDataAvailable and
    // WinHttpReadData cannot wrap.
    size_t readPosition = 0;
};


thread_local std::string t_failureDetail;

std::string Narrow(LPCWSTR text) { return text ? kv::text::ToUtf8(std::u16string_view(text, kv::text::Length(text))) : std::string(); }

// libcurl's global setup has to come before its first easy handle; call_once makes threads that
// send their first requests together wait until it is done.
void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Tells two failures apart: a handle that is not in the table, and one of another type, such as a
// session passed where a request is needed. Callers just return on null, as the last error is
// already set. The returned pointer keeps the object alive for the call even if another thread
// closes the handle.
template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle) {
    auto object = LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return typed;
}

// Folds libcurl's many codes into a few WinHTTP errors. Codes not listed, such as a failure while
// receiving, end as ERROR_WINHTTP_CONNECTION_ERROR.
DWORD MapCurlError(CURLcode code) {
    switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    // A reply that CollectBody refuses as too large arrives here as CURLE_WRITE_ERROR, so the
    // caller sees ERROR_NOT_ENOUGH_MEMORY.
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
    default: return ERROR_WINHTTP_CONNECTION_ERROR;
    }
}

// libcurl's write callback, called for each received piece; the data is not NUL-terminated.
// Returning fewer bytes than offered makes libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    const size_t bytes = size * count;
    // A longer reply is refused rather than held: nothing the system asks for is that large.
    if (request->body.size() + bytes > kMaxBufferedResponseBytes) return 0;
    request->body.append(data, bytes);
    return bytes;
}

// One whole exchange; the WinHTTP error code of its outcome.
DWORD Perform(Request& request, const std::string& optional) {
    EnsureCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return ERROR_NOT_ENOUGH_MEMORY;
    const Connection& connection = *request.connection;
    const Session& session = *connection.session;
    CURL* h = curl.get();

    std::string host = connection.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    const std::string url = (request.secure ? "https://" : "http://") + host + ":" + std::to_string(connection.port) +
                            (request.path.empty() || request.path.front() != '/' ? "/" : "") + request.path;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which would affect the whole process and not
    // just this thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!session.agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, session.agent.c_str());

    // WinHTTP's default proxy is the machine's configured one; the stand-in has none, and the process
    // environment's proxy variables must not silently redirect a request either.
    if (session.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !session.proxy.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, session.proxy.c_str());
        if (!request.proxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
        }
    } else {
        // An empty string differs from leaving the option out: it turns proxies off, whereas an
        // unset option lets libcurl consult the environment.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    // Copied so that the lock is not held during the transfer, which can last minutes. If no file
    // is set, libcurl's default authorities stay in force.
    std::string caFile;
    {
        auto& authorities = detail::TrustedAuthorities();
        std::lock_guard<std::mutex> guard(authorities.lock);
        caFile = authorities.pemFile;
    }
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());

    const Timeouts& t = request.timeouts;
    // libcurl counts name resolution as part of connecting, so the two limits are added: resolve
    // 5000 and connect 60000 give 65000 ms.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.resolve) + t.connect);
    // One limit on the whole transfer stands in for the separate ones. The defaults give 60000 +
    // 30000 + 30000 = 120000 ms; if one of the three is zero, the sum is dropped and 0 switches
    // the overall limit off.
    const long total = (t.connect == 0 || t.send == 0 || t.receive == 0)
                           ? 0L
                           : static_cast<long>(t.connect) + t.send + t.receive;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total);

    if (request.verb == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (request.verb != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    }
    if (request.verb != "GET") {
        // libcurl does not copy this data, so optional must live until curl_easy_perform returns;
        // the string in WinHttpSendRequest does. The explicit size lets a body contain zero bytes,
        // at which libcurl would otherwise stop measuring.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, optional.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(optional.size()));
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // WinHTTP sends the body at once; waiting for "100 Continue" would only add a delay.
    list = curl_slist_append(list, "Expect:");
    // CURLOPT_HTTPHEADER does not copy the list either, so its owner has to last beyond the
    // transfer.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    request.body.clear();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &request);

    // OpenSSL's error queue belongs to the thread and may hold entries from earlier work; left
    // there, an old TLS error could be reported as the cause of this failure.
    ERR_clear_error();
    // HTTP error statuses and redirects count as success: a 404 or 302 gives CURLE_OK with that
    // status, and the redirect is not followed.
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        t_failureDetail = std::string(curl_easy_strerror(code)) + (errorText[0] ? std::string(": ") + errorText : "");
        if (const unsigned long tlsError = ERR_peek_last_error()) {
            const boost::system::error_code ec(static_cast<int>(tlsError), boost::asio::error::get_ssl_category());
            t_failureDetail += " (TLS: " + ec.message() + ")";
        }
        request.body.clear();
        return MapCurlError(code);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &request.status);
    return ERROR_SUCCESS;
}

bool ValidTimeouts(int a, int b, int c, int d) { return a >= 0 && b >= 0 && c >= 0 && d >= 0; }

}  // namespace

namespace detail {
TrustedAuthorityFile& TrustedAuthorities() {
    static TrustedAuthorityFile* file = new TrustedAuthorityFile;  // outlives static destructors
    return *file;
}
}  // namespace detail

// Must be called on the thread that did the send. WinHttpSendRequest clears the text before a new
// exchange, so it is empty after a success.
std::string WinHttpLastFailureDetail() { return t_failureDetail; }

}  // namespace kv::platform

using namespace kv::platform;

// Asynchronous mode is refused because the exchange runs inside the send. A named proxy needs a
// non-empty name, since Perform would otherwise connect directly; a proxy given with another
// access type is dropped, not refused.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR /*proxyBypass*/, DWORD flags) {
    if (flags & WINHTTP_FLAG_ASYNC) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && accessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
        accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (proxy == nullptr || *proxy == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->agent = Narrow(agent);
    session->accessType = accessType;
    session->proxy = accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? Narrow(proxy) : std::string();
    return RegisterHandle(session);
}

// Perform reads the request's own copy, so a change on a request has to come before the send, and
// one on a session affects connections opened afterwards.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout, int receiveTimeout) {
    if (!ValidTimeouts(resolveTimeout, connectTimeout, sendTimeout, receiveTimeout)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = Lookup<InternetObject>(handle);
    if (!object) return FALSE;
    object->timeouts = {resolveTimeout, connectTimeout, sendTimeout, receiveTimeout};
    return TRUE;
}

// Records the target without any network traffic, so an unknown host is noticed at the send.
HINTERNET WinHttpConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT serverPort, DWORD /*reserved*/) {
    auto session = Lookup<Session>(sessionHandle);
    if (!session) return nullptr;
    const std::string host = Narrow(serverName);
    if (host.empty() || host.size() > 255) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    connection->session = session;
    connection->timeouts = session->timeouts;
    connection->host = host;
    connection->port = serverPort;
    return RegisterHandle(connection);
}

HINTERNET WinHttpOpenRequest(HINTERNET connectHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR /*version*/,
                             LPCWSTR /*referrer*/, LPCWSTR* /*acceptTypes*/, DWORD flags) {
    auto connection = Lookup<Connection>(connectHandle);
    if (!connection) return nullptr;
    if (kv::text::Length(verb) > 4096 || kv::text::Length(objectName) > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto request = std::make_shared<Request>();
    request->connection = connection;
    request->timeouts = connection->timeouts;
    request->verb = verb && *verb ? Narrow(verb) : "GET";
    request->path = objectName && *objectName ? Narrow(objectName) : "/";
    request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
    if (connection->port == INTERNET_DEFAULT_PORT)
        connection->port = request->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    return RegisterHandle(request);
}

// Stores proxy credentials for Perform, so it has to come before the send. bufferLength counts
// UTF-16 units, not bytes; a null buffer with length 0 clears the value.
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
    if (option != WINHTTP_OPTION_PROXY_USERNAME && option != WINHTTP_OPTION_PROXY_PASSWORD) {
        SetLastError(ERROR_WINHTTP_INVALID_OPTION);
        return FALSE;
    }
    auto request = Lookup<Request>(handle);
    if (!request) return FALSE;
    if (buffer == nullptr && bufferLength != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text =
        buffer ? kv::text::ToUtf8(std::u16string_view(static_cast<const WCHAR*>(buffer), bufferLength)) : std::string();
    (option == WINHTTP_OPTION_PROXY_USERNAME ? request->proxyUser : request->proxyPassword) = text;
    return TRUE;
}

// Merges a block of CRLF-separated "Name: value" lines into the request. With REPLACE, the first
// header of the same name, in any letter case, gets the new value; REPLACE without ADD fails if
// there is none. Without REPLACE the line is appended even if the name is already present. Lines
// handled before a refused one stay in the request.
BOOL WinHttpAddRequestHeaders(HINTERNET handle, LPCWSTR headers, DWORD headersLength, DWORD modifiers) {
    auto request = Lookup<Request>(handle);
    if (!request) return FALSE;
    if (headers == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t length = headersLength == static_cast<DWORD>(-1) ? kv::text::Length(headers) : headersLength;
    if (length > 65535) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text = kv::text::ToUtf8(std::u16string_view(headers, length));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // After the last line start lies 2 past the end of the text, which stops the loop. A
        // trailing or doubled CRLF gives an empty line, which is skipped.
        start = end + 2;
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        // A line without a name, or with a bare CR or LF inside, would let one header smuggle in others.
        if (colon == 0 || colon == std::string::npos || line.find_first_of("\r\n") != std::string::npos) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::string name = line.substr(0, colon);
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
        std::string value = line.substr(valueStart);
        auto same = std::find_if(request->headers.begin(), request->headers.end(), [&](const auto& header) {
            return kv::text::EqualsNoCase(kv::text::FromUtf8(header.first), kv::text::FromUtf8(name));
        });
        if ((modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) && same != request->headers.end()) {
            same->second = value;
        } else if ((modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) && !(modifiers & WINHTTP_ADDREQ_FLAG_ADD)) {
            SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
            return FALSE;
        } else {
            request->headers.emplace_back(std::move(name), std::move(value));
        }
    }
    return TRUE;
}

// Runs the exchange to its end before returning. Extra headers replace earlier ones of the same
// name; if they are refused, the request still counts as unsent and the caller may try again.
BOOL WinHttpSendRequest(HINTERNET handle, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength,
                        DWORD /*totalLength*/, DWORD_PTR /*context*/) {
    auto request = Lookup<Request>(handle);
    if (!request) return FALSE;
    if (request->sent) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (headers != nullptr &&
        !WinHttpAddRequestHeaders(handle, headers, headersLength, WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return FALSE;
    const std::string body = optional ? std::string(static_cast<const char*>(optional), optionalLength) : std::string();
    t_failureDetail.clear();
    // Set before the exchange and kept after a failure, so a second send on this handle is refused
    // either way.
    request->sent = true;
    request->outcome = Perform(*request, body);
    if (request->outcome != ERROR_SUCCESS) {
        SetLastError(request->outcome);
        return FALSE;
    }
    return TRUE;
}

// Does no network work: it checks the outcome kept by the send and unlocks the status and body.
// After a failed send it reports the same error again.
BOOL WinHttpReceiveResponse(HINTERNET handle, LPVOID /*reserved*/) {
    auto request = Lookup<Request>(handle);
    if (!request) return FALSE;
    if (!request->sent || request->outcome != ERROR_SUCCESS) {
        SetLastError(request->sent ? request->outcome : ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    request->received = true;
    return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET handle, DWORD infoLevel, LPCWSTR /*name*/, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD /*index*/) {
    auto request = Lookup<Request>(handle);
    if (!request) return FALSE;
    if (!request->received) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    // The mask strips the number flag before comparing, so the numeric and the text form of the
    // status code both pass; a query for anything else ends as ERROR_WINHTTP_HEADER_NOT_FOUND.
    if (bufferLength == nullptr || (infoLevel & ~WINHTTP_QUERY_FLAG_NUMBER) != WINHTTP_QUERY_STATUS_CODE) {
        SetLastError(infoLevel == WINHTTP_QUERY_STATUS_CODE || bufferLength == nullptr ? ERROR_INVALID_PARAMETER
                                                                                       : ERROR_WINHTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) {
        if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        const DWORD status = static_cast<DWORD>(request->status);
        std::memcpy(buffer, &status, sizeof(status));
        *bufferLength = sizeof(DWORD);
        return TRUE;
    }
    const std::u16string text = kv::text::FromUtf8(std::to_string(request->status));
    // Lengths are in bytes. Status 200 is 3 units, so with the terminator (3 + 1) * 2 = 8 bytes
    // are needed, and success reports 6, without the terminator. A null or short buffer gets the 8
    // back for a retry.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *bufferLength = needed - sizeof(WCHAR);
    return TRUE;
}

BOOL WinHttpQueryDataAvailable(HINTERNET handle, LPDWORD bytesAvailable) {
    auto request = Lookup<Request>(handle);
    if (!request) return FALSE;
    if (!request->received) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    const size_t left = request->body.size() - request->readPosition;
    // Does not move the read position. A 20000-byte body read as announced comes in pieces of
    // 8192, 8192 and 3616; then 0 marks the end.
    if (bytesAvailable) *bytesAvailable = static_cast<DWORD>(std::min<size_t>(left, 8192));
    return TRUE;
}

BOOL WinHttpReadData(HINTERNET handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    auto request = Lookup<Request>(handle);
    if (!request) return FALSE;
    if (!request->received) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (buffer == nullptr && bytesToRead != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Asking for more than is left gives what is left. At the end of the body the call succeeds
    // with 0 bytes, which tells a reading loop to stop.
    const size_t count = std::min<size_t>(bytesToRead, request->body.size() - request->readPosition);
    if (count) std::memcpy(buffer, request->body.data() + request->readPosition, count);
    request->readPosition += count;
    if (bytesRead) *bytesRead = static_cast<DWORD>(count);
    return TRUE;
}

// The cast refuses handles of other kinds from the shared table. Closing a session or connection
// leaves its children working, because they still hold their parents.
BOOL WinHttpCloseHandle(HINTERNET handle) {
    if (!std::dynamic_pointer_cast<InternetObject>(LookupHandle(handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseRegisteredHandle(handle) ? TRUE : FALSE;
}
