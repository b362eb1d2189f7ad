#pragma once
// The sign-in's view of its configuration and of the stored tokens. Every value is read from the
// first of these keys that holds it (each opened with KEY_READ; a key that does not open is skipped):
//   HKCU\SOFTWARE\Policies\brivel\Auth, HKLM\SOFTWARE\Policies\brivel\Auth, HKCU\SOFTWARE\brivel\Auth,
//   HKLM\SOFTWARE\brivel\Auth, HKLM\SOFTWARE\Kelvane\brivelConnector
// and falls back to a built-in default. Values: "AccessToken", "RefreshToken" (text, secrets),
// "ExpiresOn", "AcquiredOn" (FILETIME counts), "BaseUrl", "ClientID", "ClientSecret" (secret),
// "ProxyServer" (may carry credentials), "RequestScopes", "LoginTool" (the login tool's command line).
// Only the four token values are ever written, through RegistryTokenCache.
//
// Every value read is traced; token values and the client secret only shortened, the proxy without its
// credentials. No locks: one object serves one thread at a time; objects sharing a reader must stay on
// one thread, since the reader remembers the key that answered last.
#include <cstdint>
#include <memory>
#include <string>

#include "config/RegKeyEx.h"
#include "platform/process.h"
#include "signin/oauth_handler.h"
#include "signin/token_cache.h"

namespace Communication::WebSocket {

// The waits of the sign-in. Defaults are the product's; tests pass short ones.
struct SignInWaits {
    OAuthTimeouts refresh;
    DWORD loginToolWaitSeconds = 0xFFFFFFFFu;  // in practice: until the tool exits
};

// Values of the cloud service, fixed when the system is built; the registry values override them.
inline constexpr const WCHAR kDefaultClientId[] = u"KvClnt4SignIn7Default0ClientId0000000001";  // 40 characters
inline constexpr const WCHAR kDefaultBaseUrl[] = u"https://account.brivel.cloud";

// Results of InternalRefreshAccessToken.
constexpr std::int32_t kInternalRefreshOk = 0;
constexpr std::int32_t kInternalRefreshNoRefreshToken = -1;
constexpr std::int32_t kInternalRefreshOther = -2;
constexpr std::int32_t kInternalRefreshFailed = -3;

class WebSocketSettings : public ITokenCache {
public:
    // With an empty reader the object makes its own with no keys open (opened on the first read).
    explicit WebSocketSettings(std::shared_ptr<CRegKeyExPolicy> reader = nullptr, SignInWaits waits = {});
    WebSocketSettings(const WebSocketSettings&) = delete;
    WebSocketSettings& operator=(const WebSocketSettings&) = delete;
    ~WebSocketSettings() override;

    // The value trimmed of surrounding white space, or the default when no key holds it as text.
    // Throws std::invalid_argument("registry not opened") when no key can be opened.
    std::u16string GetStringFromRegistry(const std::u16string& name, const std::u16string& defaultText);
    // The value's first up to 8 bytes as a little-endian number, whatever its type; the default when
    // no key holds it or it is longer than 8 bytes. Throws as GetStringFromRegistry.
    std::uint64_t GetQWordFromRegistry(const std::u16string& name, std::uint64_t defaultNumber);
    std::string GetUtf8StringFromRegistry(const std::u16string& name);

    std::string GetAccessToken();   // empty, with an error line, when the keys cannot be read
    std::string GetRefreshToken();  // exceptions pass to the caller
    std::u16string GetOAuthRefreshURL();
    std::u16string GetOauthClientID();
    bool OpenReadableRegistries();
    std::string GetLoginToolArguments() const { return m_loginToolArguments; }

    std::optional<std::u16string> LoadAccessToken() override;
    std::optional<std::u16string> LoadRefreshToken() override;
    std::optional<std::uint64_t> LoadExpiresOn() override;
    std::optional<std::uint64_t> LoadAcquiredOn() override;
    void StoreAccessToken(const std::u16string& text) override;
    void StoreRefreshToken(const std::u16string& text) override;
    void StoreExpiresOn(std::uint64_t time) override;
    void StoreAcquiredOn(std::uint64_t time) override;

    // Sign-in flow: the refresh first, then the external login tool.
    std::int32_t RefreshAccessToken();
    std::int32_t InternalRefreshAccessToken();
    std::int32_t ExternalRefreshAccessToken();
    std::int32_t ExternalLogout();
    // Starts the tool with this command line (no shell: it is split into arguments by the Windows
    // rules) and waits for it; a tool still held from an earlier call is waited for instead.
    std::int32_t StartExternalLoginTool(std::u16string commandLine);
    void CloseLoginToolHandles();

private:
    void ResolveLoginToolCommandLine();

    const std::u16string m_clientIdName = u"ClientID";
    const std::u16string m_defaultClientId = kDefaultClientId;
    const std::u16string m_loginToolName = u"LoginTool";
    const std::u16string m_defaultLoginTool = u"bv.login.win.exe";
    const std::string m_loginToolArguments = "/client";
    std::shared_ptr<CRegKeyExPolicy> m_reader;
    std::u16string m_clientId;
    std::u16string m_baseUrl;
    PROCESS_INFORMATION m_loginTool{};
    std::u16string m_loginToolCommandLine;
    std::uint32_t m_loginToolWaitSeconds = 0;
    SignInWaits m_waits;
};

}  // namespace Communication::WebSocket
