// The per-job user logon through a Kerberos S4U logon and thread impersonation.
#include "protocol/KerberosS4U.h"

#include <cstring>
#include <vector>

#include "config/RegKeyEx.h"
#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "foundation/Privilege.h"
#include "platform/logon.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr UINT kLogonProcessNameResource = 57685;
constexpr size_t kLogonProcessNameBytes = 1024;

// Wraps the text without copying it, so the string must outlive the result. Length leaves out the
// terminator and MaximumLength counts it: "Kelvane Client" gives 14 and 15. The 16-bit casts hold
// because callers pass a package-name constant or a name below 1024 bytes.
LSA_STRING MakeLsaString(const char* text) {
    LSA_STRING s{};
    const size_t length = std::strlen(text);
    s.Length = static_cast<USHORT>(length);
    s.MaximumLength = static_cast<USHORT>(length + 1);
    s.Buffer = const_cast<char*>(text);
    return s;
}

}  // namespace

CKerberosS4U::~CKerberosS4U() {
    try {
        Revert();
    } catch (...) {
        // Already logged by Revert; a destructor that throws would end the UI thread.
    }
}

// A thread that impersonates nobody also succeeds here, so Impersonate and the destructor can call
// this without tracking whether an impersonation is active.
void CKerberosS4U::Revert() {
    if (RevertToSelf()) {
        KV_LOG(KV_LOG_INFO, u"..\\KerberosS4U:42 [CKerberosS4U::Revert] ", u"RevertToSelf successful.");
        return;
    }
    LogError(u"RevertToSelf", GetLastError());
}

BOOL CKerberosS4U::Impersonate(LPCWSTR userName) {
    // Without this, a second call on the same thread would ask for the new token while still
    // acting as the previous user.
    Revert();
    HANDLE token = S4U_Logon(userName);
    if (token == nullptr || token == INVALID_HANDLE_VALUE) {
        KV_LOG(KV_LOG_INFO, u"..\\KerberosS4U:52 [CKerberosS4U::Impersonate] ", u"could not impersonate user");
        return FALSE;
    }
    HANDLE duplicate = nullptr;
    // Both handles are closed on every way out, also when a failure below throws.
    struct Closer {
        // References, not copies: duplicate is still null when closer is built, and the destructor
        // has to see the handle DuplicateTokenEx stores in it later.
        HANDLE& a;
        HANDLE& b;
        ~Closer() {
            if (a != nullptr && a != INVALID_HANDLE_VALUE) CloseHandle(a);
            if (b != nullptr && b != INVALID_HANDLE_VALUE) CloseHandle(b);
        }
    } closer{token, duplicate};
    // Access 0 asks for the same rights as the original token. LogError throws, so the next line
    // runs only with a valid duplicate.
    if (!DuplicateTokenEx(token, 0, nullptr, SecurityImpersonation, TokenPrimary, &duplicate))
        LogError(u"DuplicateTokenEx", GetLastError());
    // The thread holds its own reference to the token from here on, so closer can close both
    // handles on return without ending the impersonation.
    if (!ImpersonateLoggedOnUser(duplicate)) LogError(u"ImpersonateLoggedOnUser", GetLastError());
    KV_LOG(KV_LOG_INFO, u"..\\KerberosS4U:68 [CKerberosS4U::Impersonate] ", u"user successfully impersonated");
    return TRUE;
}

BOOL CKerberosS4U::ImpersonateAllowedUser(const std::u16string& userName) {
    // The remote side names the user; acting as that user without a password is only done for
    // names the machine's setting allows.
    if (!IsUserAllowed(userName)) {
        KV_LOG(KV_LOG_WARNING, u"..\\KerberosS4U:74 [CKerberosS4U::ImpersonateAllowedUser] ",
               u"not printing as user <%s>: the user is not allowed by ImpersonationAllowedUsers", userName);
        return FALSE;
    }
    try {
        return Impersonate(userName.c_str());
    } catch (const CKerberosS4UError&) {
        return FALSE;  // logged where it was raised
    }
}

HANDLE CKerberosS4U::S4U_Logon(LPCWSTR userName) {
    HANDLE token = INVALID_HANDLE_VALUE;
    const std::u16string name = userName != nullptr ? std::u16string(userName) : std::u16string();
    // Checked before a request is built: 256 characters make at most 512 bytes, well inside the
    // 16-bit lengths of ClientUpn. A null pointer has become an empty name above and is refused
    // here as well.
    if (name.empty() || name.size() > kMaxUserNameChars) {
        KV_LOG(KV_LOG_ERROR, u"..\\KerberosS4U:76 [CKerberosS4U::S4U_Logon] ",
               u"user name refused for the logon (length %d, at most %d)", static_cast<int>(name.size()),
               static_cast<int>(kMaxUserNameChars));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE lsa = nullptr;
    std::vector<BYTE> request;
    {
        // Held for the logon only: disabled again when this scope ends, whichever way.
        CScopedPrivilege tcb(u"SeTcbPrivilege");
        try {
            std::string processName = kv::text::ToAnsi(kv::config::LoadResourceText(kLogonProcessNameResource));
            if (processName.empty() || processName.size() >= kLogonProcessNameBytes) {
                KV_LOG(KV_LOG_ERROR, u"..\\KerberosS4U:89 [CKerberosS4U::S4U_Logon] ",
                       u"Error converting CLIENTNAME_WIN to szTemp (Error: %d, converted characters: %d)", 0,
                       static_cast<int>(processName.size()));
                processName = "Kelvane Client";
            }
            LSA_STRING logonProcess = MakeLsaString(processName.c_str());
            LSA_OPERATIONAL_MODE mode = 0;
            CheckForNTError(u"LsaRegisterLogonProcess", LsaRegisterLogonProcess(&logonProcess, &lsa, &mode));

            LSA_STRING packageName = MakeLsaString(MICROSOFT_KERBEROS_NAME_A);
            ULONG package = 0;
            CheckForNTError(u"LsaLookupAuthenticationPackage",
                            LsaLookupAuthenticationPackage(lsa, &packageName, &package));

            const size_t nameBytes = name.size() * sizeof(WCHAR);
            // The request is one block, the structure followed directly by the name, because
            // LsaLogonUser takes a single buffer and ClientUpn must point inside it. A
            // 10-character name adds 20 bytes, with no terminator since the length is counted.
            request.assign(sizeof(KERB_S4U_LOGON) + nameBytes, 0);
            KERB_S4U_LOGON header{};
            header.MessageType = KerbS4ULogon;
            header.Flags = 0;
            header.ClientUpn.Length = static_cast<USHORT>(nameBytes);
            header.ClientUpn.MaximumLength = static_cast<USHORT>(nameBytes);
            header.ClientUpn.Buffer = reinterpret_cast<LPWSTR>(request.data() + sizeof(KERB_S4U_LOGON));
            std::memcpy(request.data(), &header, sizeof header);
            std::memcpy(request.data() + sizeof(KERB_S4U_LOGON), name.data(), nameBytes);

            TOKEN_SOURCE source{};
            // Seven letters and the terminator fill the 8-byte SourceName exactly.
            std::memcpy(source.SourceName, "KlvClnt", 8);
            AllocateLocallyUniqueId(&source.SourceIdentifier);

            LPVOID profile = nullptr;
            ULONG profileLength = 0;
            LUID logonId{};
            QUOTA_LIMITS quotas{};
            NTSTATUS subStatus = 0;
            const NTSTATUS status =
                LsaLogonUser(lsa, &logonProcess, Network, package, request.data(), static_cast<ULONG>(request.size()),
                             nullptr, &source, &profile, &profileLength, &logonId, &token, &quotas, &subStatus);
            // Freed before the status is checked, because CheckForNTError throws on failure and
            // the buffer would leak.
            if (profile != nullptr) LsaFreeReturnBuffer(profile);
            if (status != STATUS_SUCCESS && token == nullptr) token = INVALID_HANDLE_VALUE;
            CheckForNTError(u"LsaLogonUser", status);
        } catch (...) {
            // A failure in one of the steps above ends here instead of reaching the caller, who
            // sees INVALID_HANDLE_VALUE; a token already received is closed first.
            if (token != nullptr && token != INVALID_HANDLE_VALUE) {
                KV_LOG(KV_LOG_INFO, u"..\\KerberosS4U:131 [CKerberosS4U::S4U_Logon] ",
                       u"closing handle 0x%x after thrown exception",
                       static_cast<unsigned>(reinterpret_cast<UINT_PTR>(token)));
                CloseHandle(token);
            }
            token = INVALID_HANDLE_VALUE;
        }
        // Runs after success and failure alike; lsa is still null when the registration itself
        // failed.
        if (lsa != nullptr && lsa != INVALID_HANDLE_VALUE) LsaDeregisterLogonProcess(lsa);
    }
    return token == nullptr ? INVALID_HANDLE_VALUE : token;
}

// Throws for every status but STATUS_SUCCESS. The raw status is logged first because LogError gets
// only the Win32 code: 0xC000006D becomes 1326, logged as hr = 0x0000052E.
void CKerberosS4U::CheckForNTError(LPCWSTR operation, LONG status) {
    if (status == STATUS_SUCCESS) {
        KV_LOG(KV_LOG_INFO, u"..\\KerberosS4U:146 [CKerberosS4U::CheckForNTError] ", u"%s succeeded.", operation);
        return;
    }
    KV_LOG(KV_LOG_ERROR, u"..\\KerberosS4U:149 [CKerberosS4U::CheckForNTError] ", u"%s caused NTStatusError 0x%x",
           operation, static_cast<unsigned>(status));
    LogError(operation, LsaNtStatusToWinError(status));
}

// Callers pass GetLastError() as the argument, so the code is read before the logging here can
// change it.
void CKerberosS4U::LogError(LPCWSTR operation, DWORD error) {
    // The stand-in has no system message table: the code itself is the text.
    const std::u16string text = kv::fmt::FormatW(u"hr = 0x%08X", error);
    KV_LOG(KV_LOG_ERROR, u"..\\KerberosS4U:157 [CKerberosS4U::LogError] ", u"%s failed: %s", operation, text);
    throw CKerberosS4UError();
}

BOOL CKerberosS4U::IsUserAllowed(const std::u16string& userName) {
    if (userName.empty() || userName.size() > kMaxUserNameChars) return FALSE;
    CRegKeyExPolicy keys;
    keys.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Kelvane\\Client", KEY_READ);
    keys.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", KEY_READ);
    std::u16string value;
    std::vector<std::u16string> allowed;
    // A setting that exists but holds no names leaves the list empty and refuses everyone; only a
    // failed query brings in the fallback account below.
    if (keys.QueryStringValue(u"ImpersonationAllowedUsers", value) == ERROR_SUCCESS) {
        size_t start = 0;
        // Splits at each NUL: "a", NUL, "b" gives pieces starting at 0 and 2. After a trailing
        // NUL, start equals value.size(), where substr is still valid and yields an empty piece
        // that is dropped.
        while (start <= value.size()) {
            const size_t end = value.find(u'\0', start);
            const std::u16string entry = value.substr(start, end == std::u16string::npos ? end : end - start);
            if (!entry.empty()) allowed.push_back(entry);
            if (end == std::u16string::npos) break;
            start = end + 1;
        }
    } else {
        // The account this module runs as (the caller does not impersonate at this point).
        WCHAR self[kMaxUserNameChars + 1] = {};
        DWORD size = kMaxUserNameChars + 1;
        // size includes the terminator, hence 257. If the call fails, the list stays empty and no
        // name is allowed.
        if (GetUserNameW(self, &size)) allowed.push_back(self);
    }
    keys.Close();
    for (const auto& entry : allowed)
        if (entry == u"*" || kv::text::EqualsNoCase(entry, userName)) return TRUE;
    return FALSE;
}
