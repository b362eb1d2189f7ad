// The sign-in flow of the settings object: the token refresh, then the external login tool.
#include <exception>
#include <vector>

#include "platform/kernel.h"
#include "platform/process.h"
#include "platform/session.h"
#include "signin/SignInLog.h"
#include "signin/WebSocketSettings.h"

namespace Communication::WebSocket {
namespace {

// Gets a fresh access token in two stages. RefreshAccessToken runs the HTTP refresh through
// BrivelOAuthHandler first and, when that fails or throws, starts an external program and waits
// for it. The program's command line is resolved once and kept, and its process handles stay in
// m_loginTool when it outlasts the wait, so that the next call picks it up again. ExternalLogout
// uses the same start and wait code with an extra argument. A result of 0 means success.
constexpr DWORD kCreateNoWindow = 0x08000000;  // CREATE_NO_WINDOW: the tool runs without a console
// Bounds a single wait, so the deadline is checked about five times a second while the tool runs.
constexpr DWORD kPollSliceMs = 200;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

}  // namespace

std::int32_t WebSocketSettings::InternalRefreshAccessToken() {
    const std::u16string baseUrl = GetOAuthRefreshURL();
    // GetOAuthRefreshURL falls back to its default when no key opens, so this is the first read
    // that throws in that case. The exception goes up to the caller.
    std::u16string proxy = GetStringFromRegistry(u"ProxyServer", u"");
    std::u16string scopes = GetStringFromRegistry(u"RequestScopes", u"printing accounts");
    std::u16string secret = GetStringFromRegistry(u"ClientSecret", u"");
    std::u16string clientId = GetOauthClientID();
    std::uint32_t result = 0;
    {
        BrivelOAuthHandler handler(baseUrl, std::move(proxy), std::move(clientId), std::move(secret), u"user",
                                   std::move(scopes), m_waits.refresh);
        // The settings object itself serves as the token cache, so the handler loads and stores
        // tokens through its Load and Store methods.
        result = handler.RefreshExpiredToken(*this);
    }
    // Depends on the numeric order of the refresh codes: whatever lies above kRefreshNotDueRecent
    // is logged as a failure, so a new success code must not be placed there.
    if (result == kRefreshNoRefreshToken || result > kRefreshNotDueRecent)
        KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettingsLogin", "WebSocketSettings::InternalRefreshAccessToken"),
               u"OAuth Token refresh failed '%d'!", static_cast<int>(result));
    switch (result) {
    // A refresh that is not due counts as success, which keeps RefreshAccessToken from starting
    // the login tool without need.
    case kRefreshDone:
    case kRefreshNotDueExpiry:
    case kRefreshNotDueRecent: return kInternalRefreshOk;
    case kRefreshNoRefreshToken: return kInternalRefreshNoRefreshToken;
    case kRefreshFailed: return kInternalRefreshFailed;
    default: return kInternalRefreshOther;
    }
}

std::int32_t WebSocketSettings::RefreshAccessToken() {
    std::int32_t internal = kInternalRefreshFailed;
    bool threw = false;
    try {
        internal = InternalRefreshAccessToken();
    } catch (const std::exception& e) {
        threw = true;
        KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettingsLogin", "WebSocketSettings::RefreshAccessToken"),
               u"exception during internal refresh of access token. trying external login tool. exception: %S",
               e.what());
    }
    // Any other code leads on to the tool, a missing refresh token included.
    if (!threw && internal == kInternalRefreshOk) return 0;
    const std::int32_t result = ExternalRefreshAccessToken();
    if (result == 0)
        KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("WebSocketSettingsLogin", "WebSocketSettings::RefreshAccessToken"),
               u"ExternalRefreshAccessToken was successful (%d)", result);
    else
        KV_LOG(KV_LOG_ERROR, KV_SIGNIN_LOC("WebSocketSettingsLogin", "WebSocketSettings::RefreshAccessToken"),
               u"ExternalRefreshAccessToken was not successful (%d)", result);
    return result;
}

void WebSocketSettings::ResolveLoginToolCommandLine() {
    if (!m_loginToolCommandLine.empty()) return;
    // The read may throw, and then both members keep their old contents.
    // ExternalRefreshAccessToken fills them itself in that case, while ExternalLogout passes the
    // exception on.
    m_loginToolCommandLine = GetStringFromRegistry(m_loginToolName, m_defaultLoginTool);
    m_loginToolWaitSeconds = m_waits.loginToolWaitSeconds;
}

std::int32_t WebSocketSettings::ExternalRefreshAccessToken() {
    KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("WebSocketSettingsLogin", "WebSocketSettings::ExternalRefreshAccessToken"),
           u"Trying external refresh of accesstoken...");
    try {
        ResolveLoginToolCommandLine();
    } catch (const std::exception&) {
        if (m_loginToolCommandLine.empty()) m_loginToolCommandLine = m_defaultLoginTool;
        // ResolveLoginToolCommandLine throws before it reaches its own assignment, and with 0 left
        // in place the tool would get no time to finish.
        m_loginToolWaitSeconds = m_waits.loginToolWaitSeconds;
    }
    return StartExternalLoginTool(m_loginToolCommandLine);
}

std::int32_t WebSocketSettings::ExternalLogout() {
    KV_LOG(KV_LOG_INFO, KV_SIGNIN_LOC("WebSocketSettingsLogin", "WebSocketSettings::ExternalLogout"),
           u"Trying external logout...");
    ResolveLoginToolCommandLine();
    // The argument goes into a temporary, so the kept command line stays without it for later
    // refreshes.
    return StartExternalLoginTool(m_loginToolCommandLine + u" -o");
}

// Clearing the structure is what lets StartExternalLoginTool start a new process next time. Null
// handles are skipped, so a second call does nothing.
void WebSocketSettings::CloseLoginToolHandles() {
    if (m_loginTool.hThread) CloseHandle(m_loginTool.hThread);
    if (m_loginTool.hProcess) CloseHandle(m_loginTool.hProcess);
    m_loginTool = PROCESS_INFORMATION{};
}

std::int32_t WebSocketSettings::StartExternalLoginTool(std::u16string commandLine) {
#define KV_TOOL_LOC KV_SIGNIN_LOC("WebSocketSettingsLogin", "WebSocketSettings::StartExternalLoginTool")
    std::int32_t result = 1;
    DWORD session = 0;
    // Services run in session 0, which has no desktop where a user could sign in. A failed query
    // is treated the same way.
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) {
        KV_LOG(KV_LOG_WARNING, KV_TOOL_LOC, u"(!) Not starting external login tool in service context: %s",
               commandLine.c_str());
        return 1;
    }
    // A held handle means that an earlier wait ended before the tool did. That process is waited
    // for again, and commandLine then serves only as log text.
    if (m_loginTool.hProcess == nullptr && m_loginTool.hThread == nullptr) {
        STARTUPINFOW startup{};
        GetStartupInfoW(&startup);
        KV_LOG(KV_LOG_INFO, KV_TOOL_LOC, u"Starting external login tool: %s", commandLine.c_str());
        // CreateProcessW may write into the command line, so it gets a copy of its own. The stand-in
        // splits it into an argument vector and starts the program directly, never through a shell.
        std::vector<WCHAR> writable(commandLine.begin(), commandLine.end());
        // CreateProcessW finds the end of the command line by its terminator, which the copied
        // range does not include.
        writable.push_back(u'\0');
        if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, kCreateNoWindow, nullptr, nullptr,
                            &startup, &m_loginTool)) {
            // Read before the log calls, which could change the last error.
            result = static_cast<std::int32_t>(GetLastError());
            m_loginTool = PROCESS_INFORMATION{};
            KV_LOG(KV_LOG_ERROR, KV_TOOL_LOC, u"CreateProcess failed. last error: %d", result);
            KV_LOG(KV_LOG_ERROR, KV_TOOL_LOC, u"Exception occurred while CreateProcess '%s', line %d",
                   commandLine.c_str(), 216);
            // A failed start must not return 0, which callers take for success.
            return result == 0 ? 1 : result;
        }
        KV_LOG(KV_LOG_INFO, KV_TOOL_LOC, u"token refresh tool started.. waiting for its termination...");
    } else {
        KV_LOG(KV_LOG_INFO, KV_TOOL_LOC, u"handling previously started token refresh tool...");
    }

    // The cast comes before the multiplication: the default of 4294967295 seconds makes about
    // 4.3e16 ticks, too many for 32 bits but well within 64.
    const std::int64_t deadline =
        SignInClockNow() + static_cast<std::int64_t>(m_loginToolWaitSeconds) * kTicksPerSecond;
    bool exitCodeRead = false;
    while (SignInClockNow() <= deadline) {
        // Returns early once the process ends. Its result is not used, because the exit code read
        // next decides whether the tool is done.
        WaitForSingleObject(m_loginTool.hProcess, kPollSliceMs);
        DWORD exitCode = 0;
        if (!GetExitCodeProcess(m_loginTool.hProcess, &exitCode)) {
            KV_LOG(KV_LOG_ERROR, KV_TOOL_LOC, u"GetExitCodeProcess failed for token refresh tool process handle %p",
                   m_loginTool.hProcess);
            CloseLoginToolHandles();
            KV_LOG(KV_LOG_ERROR, KV_TOOL_LOC, u"Exception occurred while CreateProcess '%s', line %d",
                   commandLine.c_str(), 238);
            // If an earlier poll saw the tool running, result holds STILL_ACTIVE (259) and is
            // returned. A failure on the first poll gives 1.
            return exitCodeRead && result != 0 ? result : 1;
        }
        exitCodeRead = true;
        result = static_cast<std::int32_t>(exitCode);
        if (exitCode != STILL_ACTIVE) {
            KV_LOG(KV_LOG_INFO, KV_TOOL_LOC, u"token refresh tool finished with exit code %d", result);
            CloseLoginToolHandles();
            break;
        }
    }
    // After a timeout the handles stay open and 259 is returned, so the caller sees a failure and
    // the next call resumes the wait.
    if (result == static_cast<std::int32_t>(STILL_ACTIVE))
        KV_LOG(KV_LOG_INFO, KV_TOOL_LOC, u"token refresh tool did not finish within timeout limit %d seconds",
               static_cast<int>(m_loginToolWaitSeconds));
    return result;
#undef KV_TOOL_LOC
}

}  // namespace Communication::WebSocket
