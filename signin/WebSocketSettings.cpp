// Reading the sign-in settings and the token values through the key search.
#include "signin/WebSocketSettings.h"

#include <cstring>
#include <stdexcept>

#include "signin/SignInLog.h"

namespace Communication::WebSocket {
namespace {

// Reads sign-in values as text or as 64-bit numbers from an ordered list of registry keys and
// serves them to the token refresh through the ITokenCache calls. The keys open on the first read:
// both registry readers call OpenReadableRegistries while m_reader holds no key, and throw when
// that fails. The token getters and the Load methods build on these two readers, while the base
// URL and the client ID stay in members after the first non-empty result. Writing takes another
// path, through a temporary RegistryTokenCache, and does not go through m_reader.
struct SearchedKey {
    HKEY hive;
    const WCHAR* path;
    const WCHAR* traceText;
};

// Keys are opened in this order, so moving an entry changes which key wins when several hold the
// same value. The policy keys stand first, which lets a policy override what the user or the
// machine has set.
const SearchedKey kSearchedKeys[] = {
    {HKEY_CURRENT_USER, u"SOFTWARE\\Policies\\brivel\\Auth", u" HKCU-GPO"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\brivel\\Auth", u" HKLM-GPO"},
    {HKEY_CURRENT_USER, u"SOFTWARE\\brivel\\Auth", u" HKCU"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\brivel\\Auth", u" HKLM"},
    {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\brivelConnector", u" HKLM"},
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Narrows the range from both ends and copies once. For text of blanks alone start reaches end,
// the second loop stops at once and the result is empty.
std::u16string Trim(const std::u16string& text) {
    size_t start = 0, end = text.size();
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// How a value may appear in the log: secrets shortened, the proxy without its credentials.
std::u16string ShortenForLog(const std::u16string& name, const std::u16string& value) {
    // Names are compared exactly, so a new secret value must be added here before it is read
    // through GetStringFromRegistry, which logs what this returns.
    if (name == u"AccessToken" || name == u"RefreshToken" || name == u"ClientSecret") return ShortenSecretForLog(value);
    if (name == u"ProxyServer") return ProxyWithoutCredentialsForLog(value);
    return value;
}

}  // namespace

WebSocketSettings::WebSocketSettings(std::shared_ptr<CRegKeyExPolicy> reader, SignInWaits waits)
    : m_reader(reader ? std::move(reader) : std::make_shared<CRegKeyExPolicy>()), m_waits(waits) {}

WebSocketSettings::~WebSocketSettings() = default;

bool WebSocketSettings::OpenReadableRegistries() {
    if (!m_reader) {
        KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::OpenReadableRegistries"),
               u"No registry handler exists to open the brivel registry keys");
        return false;
    }
    std::u16string order = u"order of loading from brivel registry:";
    // A key that fails to open gets no log line of its own and shows only by its absence from the
    // order text. Success needs just one open key.
    for (const SearchedKey& key : kSearchedKeys)
        if (m_reader->Open(key.hive, key.path, KEY_READ) == ERROR_SUCCESS) order += key.traceText;
    if (!m_reader->IsEmpty()) {
        KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::OpenReadableRegistries"), u"%s",
               order.c_str());
        return true;
    }
    KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::OpenReadableRegistries"),
           u"None of the brivel registry keys could be opened!");
    return false;
}

std::u16string WebSocketSettings::GetStringFromRegistry(const std::u16string& name, const std::u16string& defaultText) {
#define KV_READ_LOC KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::GetStringFromRegistry")
    // A failed attempt leaves the reader empty, so the next read tries to open the keys again.
    if ((!m_reader || m_reader->IsEmpty()) && !OpenReadableRegistries())
        throw std::invalid_argument("registry not opened");
    std::u16string value;
    const LONG result = m_reader->QueryStringValue(name.c_str(), value);
    if (result != ERROR_SUCCESS) {
        KV_LOG(KV_LOG_INFO, KV_READ_LOC,
               u"could not read string from registry: '%s\\%s' Result = %d. Using default value: \"%s\"",
               u"SOFTWARE\\brivel\\Auth", name.c_str(), static_cast<int>(result),
               ShortenForLog(name, defaultText).c_str());
        value = defaultText;
    }
    // Trimming comes after the default is put in, so a default is trimmed too. A value that exists
    // but is blank ends up empty here and is not replaced by the default.
    value = Trim(value);
    if (value.empty())
        KV_LOG(KV_LOG_INFO, KV_READ_LOC, u"registry string is empty: %s\\%s", u"SOFTWARE\\brivel\\Auth", name.c_str());
    KV_LOG(KV_LOG_INFO, KV_READ_LOC, u"using as '%s' from registry(%d): %s", name.c_str(),
           static_cast<int>(m_reader->m_nIndex), ShortenForLog(name, value).c_str());
    return value;
#undef KV_READ_LOC
}

std::uint64_t WebSocketSettings::GetQWordFromRegistry(const std::u16string& name, std::uint64_t defaultNumber) {
#define KV_READ_LOC KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::GetQWordFromRegistry")
    if ((!m_reader || m_reader->IsEmpty()) && !OpenReadableRegistries())
        throw std::invalid_argument("registry not opened");
    // Zeroed so that a value shorter than 8 bytes reads as if its high bytes were zero.
    BYTE bytes[8] = {};
    DWORD size = sizeof(bytes);
    const LONG result = m_reader->QueryValue(name.c_str(), bytes, size);
    std::uint64_t value = defaultNumber;
    if (result != ERROR_SUCCESS) {
        KV_LOG(KV_LOG_INFO, KV_READ_LOC,
               u"could not read string from registry: '%s\\%s' Result = %d. Using default value: \"%dl\"",
               u"SOFTWARE\\brivel\\Auth", name.c_str(), static_cast<int>(result), static_cast<int>(defaultNumber));
    } else {
        value = 0;
        // Goes from the last byte to the first, since the least significant one is stored first. A
        // DWORD of 900 is stored as 84 03 00 00 in hex: the zero bytes leave 0, 03 gives 3, and 84
        // gives 3 * 256 + 132 = 900.
        for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    }
    KV_LOG(KV_LOG_INFO, KV_READ_LOC, u"using as '%s' from registry(%d): %I64u", name.c_str(),
           static_cast<int>(m_reader->m_nIndex), value);
    return value;
#undef KV_READ_LOC
}

std::string WebSocketSettings::GetUtf8StringFromRegistry(const std::u16string& name) {
    return ToUtf8(GetStringFromRegistry(name, u""));
}

// Turns a failure into an empty string, whether no key opens or the text cannot become UTF-8.
// GetRefreshToken lets the same failures through.
std::string WebSocketSettings::GetAccessToken() {
    try {
        return GetUtf8StringFromRegistry(u"AccessToken");
    } catch (const std::exception&) {
        KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::GetAccessToken"),
               u"No access token found, trying to start external login tool...");
        return {};
    }
}

std::string WebSocketSettings::GetRefreshToken() { return GetUtf8StringFromRegistry(u"RefreshToken"); }

std::u16string WebSocketSettings::GetOAuthRefreshURL() {
    // An empty member means not read yet. A blank registry value leaves it empty and is read again
    // on the next call, whereas a filled one is kept for the object's lifetime, so later registry
    // changes are not seen.
    if (m_baseUrl.empty()) {
        try {
            m_baseUrl = GetStringFromRegistry(u"BaseUrl", kDefaultBaseUrl);
        } catch (const std::exception&) {
            m_baseUrl = kDefaultBaseUrl;
            KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::GetOAuthRefreshURL"),
                   u"error when reading BaseUrl from registry, using default: %s", m_baseUrl.c_str());
        }
    }
    return m_baseUrl;
}

std::u16string WebSocketSettings::GetOauthClientID() {
    if (m_clientId.empty()) {
        try {
            m_clientId = GetStringFromRegistry(m_clientIdName, m_defaultClientId);
        } catch (const std::exception&) {
            // The default is kept like a value that was read, so the registry is not tried again
            // after an exception.
            m_clientId = m_defaultClientId;
            KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettings", "WebSocketSettings::GetOauthClientID"),
                   u"error when reading OauthClientID from registry, using default: %s", m_clientId.c_str());
        }
    }
    return m_clientId;
}

// A missing token comes back as an empty string inside the optional, not as an empty optional, so
// callers must test the text itself.
std::optional<std::u16string> WebSocketSettings::LoadAccessToken() { return FromUtf8(GetAccessToken()); }
std::optional<std::u16string> WebSocketSettings::LoadRefreshToken() { return FromUtf8(GetRefreshToken()); }
// A missing time comes back as 0, which as a FILETIME is the start of 1601. The refresh therefore
// takes the token for long expired.
std::optional<std::uint64_t> WebSocketSettings::LoadExpiresOn() { return GetQWordFromRegistry(u"ExpiresOn", 0); }
std::optional<std::uint64_t> WebSocketSettings::LoadAcquiredOn() { return GetQWordFromRegistry(u"AcquiredOn", 0); }
void WebSocketSettings::StoreAccessToken(const std::u16string& text) { RegistryTokenCache().StoreAccessToken(text); }
void WebSocketSettings::StoreRefreshToken(const std::u16string& text) { RegistryTokenCache().StoreRefreshToken(text); }
void WebSocketSettings::StoreExpiresOn(std::uint64_t time) { RegistryTokenCache().StoreExpiresOn(time); }
void WebSocketSettings::StoreAcquiredOn(std::uint64_t time) { RegistryTokenCache().StoreAcquiredOn(time); }

}  // namespace Communication::WebSocket
