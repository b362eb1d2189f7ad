// WinHttpCrackUrl of the stand-in.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/winhttp.h"

namespace {

// Splits an http or https URL into its components and hands them to the caller. The parts are
// first recorded as positions in the caller's own text, so nothing is copied or decoded until
// delivery. Each part then goes through one routine that follows the buffer and length the caller
// set for it. A component that does not fit stops the call, and those delivered before it stay
// written.
struct Part {
    size_t start = 0;
    size_t length = 0;
};

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// %XX escapes are UTF-8 bytes; anything else is kept as it stands.
std::u16string DecodeEscapes(std::u16string_view text) {
    std::u16string out;
    // Collects the bytes of neighbouring escapes so that a multi-byte character is decoded whole:
    // "%C3%A9" gives the bytes 195 and 169, which become one character. A plain character flushes
    // them first, to keep the order.
    std::string pending;
    auto flush = [&] {
        if (!pending.empty()) out += kv::text::FromUtf8(pending);
        pending.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            pending += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
            continue;
        }
        flush();
        out += text[i];
    }
    flush();
    return out;
}

// Hands out one component the way the caller asked for it: copied, pointed at, or not at all.
bool Deliver(std::u16string_view url, Part part, bool decode, LPWSTR& buffer, DWORD& length) {
    // A null buffer with length 0 skips the component. With any other length the caller gets a
    // pointer into its own URL, undecoded and not NUL-terminated, which lasts as long as that
    // text.
    if (buffer == nullptr) {
        if (length != 0) {
            buffer = const_cast<LPWSTR>(url.data() + part.start);
            length = static_cast<DWORD>(part.length);
        }
        return true;
    }
    std::u16string text(url.substr(part.start, part.length));
    if (decode) text = DecodeEscapes(text);
    // On entry length is the buffer's capacity in UTF-16 units. "a%20b" decodes to 3 units and
    // needs 4; with less, the call fails and length becomes 4, while on success it becomes 3.
    if (length < text.size() + 1) {
        length = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    length = static_cast<DWORD>(text.size());
    return true;
}

}  // namespace

BOOL WinHttpCrackUrl(LPCWSTR urlText, DWORD urlLength, DWORD flags, URL_COMPONENTS* components) {
    if (urlText == nullptr || components == nullptr || components->dwStructSize != sizeof(URL_COMPONENTS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string_view url(urlText, urlLength == 0 ? kv::text::Length(urlText) : urlLength);
    const size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string_view::npos) {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    // Lowercased for the comparison only; the caller receives the scheme as it was spelled.
    const std::u16string scheme = kv::text::ToLower(url.substr(0, schemeEnd));
    INTERNET_SCHEME kind = 0;
    INTERNET_PORT port = 0;
    if (scheme == u"http") {
        kind = INTERNET_SCHEME_HTTP;
        port = INTERNET_DEFAULT_HTTP_PORT;
    } else if (scheme == u"https") {
        kind = INTERNET_SCHEME_HTTPS;
        port = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }

    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of(u"/?#", authorityStart);
    if (authorityEnd == std::u16string_view::npos) authorityEnd = url.size();
    const std::u16string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);

    Part user{authorityStart, 0}, password{authorityStart, 0};
    size_t hostStart = authorityStart;
    // The last '@' ends the credentials, so an earlier one stays part of them. The first colon
    // splits them, so a password may contain colons.
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) {
        const std::u16string_view credentials = authority.substr(0, at);
        const size_t colon = credentials.find(u':');
        user = {authorityStart, colon == std::u16string_view::npos ? credentials.size() : colon};
        if (colon != std::u16string_view::npos) password = {authorityStart + colon + 1, credentials.size() - colon - 1};
        hostStart = authorityStart + at + 1;
    }
    const std::u16string_view hostAndPort = url.substr(hostStart, authorityEnd - hostStart);
    Part host{hostStart, hostAndPort.size()};
    const size_t colon = hostAndPort.rfind(u':');
    // A ']' after the last colon means the colon belongs to a bracketed IPv6 address: "[::1]" has
    // no port, while "[::1]:8443" gives host "[::1]" and port 8443.
    if (colon != std::u16string_view::npos && hostAndPort.find(u']', colon) == std::u16string_view::npos) {
        host.length = colon;
        const std::u16string_view digits = hostAndPort.substr(colon + 1);
        // Five digits keep value at 99999 or less, so it cannot overflow before the range check
        // below. A colon with no digits after it is refused.
        if (digits.empty() || digits.size() > 5) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return FALSE;
        }
        unsigned value = 0;
        for (char16_t c : digits) {
            if (c < u'0' || c > u'9') {
                SetLastError(ERROR_WINHTTP_INVALID_URL);
                return FALSE;
            }
            value = value * 10 + (c - u'0');
        }
        if (value == 0 || value > 65535) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return FALSE;
        }
        port = static_cast<INTERNET_PORT>(value);
    }
    if (host.length == 0 || host.length > 255) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
    }

    // find_first_of gives npos when there is no query or fragment, and min turns that into the end
    // of the URL.
    const size_t queryStart = std::min(url.find_first_of(u"?#", authorityEnd), url.size());
    // If the caller does not ask for the extra part, the path keeps it: "/a?q=1#f" is delivered
    // whole, otherwise as "/a" and "?q=1#f".
    const bool wantsExtra = components->lpszExtraInfo != nullptr || components->dwExtraInfoLength != 0;
    Part path{authorityEnd, (wantsExtra ? queryStart : url.size()) - authorityEnd};
    Part extra{queryStart, url.size() - queryStart};
    Part schemePart{0, schemeEnd};

    const bool decode = (flags & ICU_DECODE) != 0;
    components->nScheme = kind;
    components->nPort = port;
    if (!Deliver(url, schemePart, false, components->lpszScheme, components->dwSchemeLength) ||
        !Deliver(url, host, decode, components->lpszHostName, components->dwHostNameLength) ||
        !Deliver(url, user, decode, components->lpszUserName, components->dwUserNameLength) ||
        !Deliver(url, password, decode, components->lpszPassword, components->dwPasswordLength) ||
        !Deliver(url, path, decode, components->lpszUrlPath, components->dwUrlPathLength) ||
        !Deliver(url, extra, decode, components->lpszExtraInfo, components->dwExtraInfoLength))
        return FALSE;
    return TRUE;
}
