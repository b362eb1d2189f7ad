// The local security authority of the stand-in: logon processes, the Kerberos S4U logon, token
// duplication and per-thread impersonation.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/LogonInternal.h"
#include "platform/SecurityToken.h"
#include "platform/kernel.h"
#include "platform/logon.h"
#include "platform/text.h"

namespace kv::platform {

namespace detail {
LsaState& Lsa() {
    static LsaState* state = new LsaState;  // outlives static destructors that might log on
    return *state;
}
}  // namespace detail

namespace {

constexpr ULONG kKerberosPackage = 2;
constexpr size_t kMaxClientNameChars = 1024;  // a principal name is far shorter; longer is a bad request

using detail::Lsa;
using detail::LsaState;

// Asks the user database for the name behind the real user id. When there is no entry, or it does
// not fit the buffer, the name is built from the number, so uid 1000 becomes user1000. The found
// name points into the buffer and is converted before that goes away.
std::u16string RealProcessAccount() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return kv::text::FromUtf8(found->pw_name);
    return u"user" + kv::text::FromUtf8(std::to_string(getuid()));
}

// Looks at the process token, even while the thread impersonates. LsaLogonUser calls this with the
// LSA lock held, so the order is LSA lock first, token lock second; code that holds a token lock
// must not then take the LSA lock.
bool TcbEnabledInProcessToken() {
    LUID luid{};
    if (!PrivilegeLuidFromName(u"SeTcbPrivilege", luid)) return false;
    auto token = ProcessToken();
    std::lock_guard<std::mutex> guard(token->lock);
    const auto it = token->privileges.find(LuidKey(luid));
    return it != token->privileges.end() && (it->second & SE_PRIVILEGE_ENABLED) != 0;
}

// With the LSA lock held: the account a client name denotes, by name or principal name.
const TestAccount* FindAccountLocked(LsaState& s, std::u16string_view client, std::u16string& processAccount) {
    // The result points into the account list and is valid only while the lock is held.
    for (const TestAccount& a : s.accounts)
        if (kv::text::EqualsNoCase(a.name, client) || (!a.upn.empty() && kv::text::EqualsNoCase(a.upn, client)))
            return &a;
    // Filled in only when no account matched. Calling ProcessAccountName here would take the same
    // lock a second time and deadlock.
    processAccount = s.processAccountOverride.empty() ? RealProcessAccount() : s.processAccountOverride;
    return nullptr;
}

// Length counts bytes and the text need not end in a null, so it is copied by length. A null
// string or buffer gives an empty text.
std::string LsaText(const LSA_STRING* s) {
    if (s == nullptr || s->Buffer == nullptr) return {};
    return std::string(s->Buffer, s->Length);
}

// Gives the copy its own privilege map, so later changes to one token do not show in the other.
// The map is read under the source's lock because AdjustTokenPrivileges may be changing it on
// another thread.
std::shared_ptr<AccessToken> CopyToken(const AccessToken& source) {
    auto copy = std::make_shared<AccessToken>();
    {
        std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(source.lock));
        copy->privileges = source.privileges;
    }
    copy->account = source.account;
    return copy;
}

}  // namespace

std::u16string ProcessAccountName() {
    auto& s = Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.processAccountOverride.empty() ? RealProcessAccount() : s.processAccountOverride;
}

// An impersonated account wins over that of the process. A thread token without an account name
// falls back to the process account.
std::u16string CurrentAccountName() {
    auto token = ThreadToken(GetCurrentThreadId());
    if (token && !token->account.empty()) return token->account;
    return ProcessAccountName();
}

}  // namespace kv::platform

using namespace kv::platform;

// Succeeds only while SeTcbPrivilege is enabled in the process token; holding it disabled is not
// enough. LsaHandle is cleared before that check, so a refused caller is left with null.
NTSTATUS LsaRegisterLogonProcess(PLSA_STRING LogonProcessName, PHANDLE LsaHandle, LSA_OPERATIONAL_MODE* SecurityMode) {
    if (LogonProcessName == nullptr || LsaHandle == nullptr || SecurityMode == nullptr ||
        (LogonProcessName->Length > 0 && LogonProcessName->Buffer == nullptr))
        return STATUS_INVALID_PARAMETER;
    *LsaHandle = nullptr;
    if (!TcbEnabledInProcessToken()) return STATUS_PRIVILEGE_NOT_HELD;
    auto& s = Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    // The handle is just a number that grows by 4 and points to nothing. It is valid as long as it
    // is in the set, which the other LSA calls check.
    const UINT_PTR value = (s.nextLsaHandle += 4);
    s.lsaHandles.insert(value);
    *LsaHandle = reinterpret_cast<HANDLE>(value);
    *SecurityMode = 0;
    return STATUS_SUCCESS;
}

NTSTATUS LsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName, ULONG* AuthenticationPackage) {
    if (PackageName == nullptr || AuthenticationPackage == nullptr) return STATUS_INVALID_PARAMETER;
    {
        auto& s = Lsa();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.lsaHandles.count(reinterpret_cast<UINT_PTR>(LsaHandle)) == 0) return STATUS_INVALID_HANDLE;
    }
    // The package name must match exactly, including case.
    if (LsaText(PackageName) != MICROSOFT_KERBEROS_NAME_A) return STATUS_NO_SUCH_PACKAGE;
    *AuthenticationPackage = kKerberosPackage;
    return STATUS_SUCCESS;
}

// Logs on a client by name alone, with no password. It checks the handle, the package and the
// request block, finds the account, and registers a token for it. Outputs are cleared once the
// pointers have passed, so later failures leave a null token and profile.
NTSTATUS LsaLogonUser(HANDLE LsaHandle, PLSA_STRING OriginName, SECURITY_LOGON_TYPE LogonType,
                      ULONG AuthenticationPackage, LPVOID AuthenticationInformation,
                      ULONG AuthenticationInformationLength, TOKEN_GROUPS* /*LocalGroups*/,
                      TOKEN_SOURCE* SourceContext, LPVOID* ProfileBuffer, ULONG* ProfileBufferLength,
                      PLUID LogonId, PHANDLE Token, QUOTA_LIMITS* Quotas, NTSTATUS* SubStatus) {
    if (ProfileBuffer == nullptr || ProfileBufferLength == nullptr || LogonId == nullptr || Token == nullptr ||
        Quotas == nullptr || SubStatus == nullptr || SourceContext == nullptr || OriginName == nullptr)
        return STATUS_INVALID_PARAMETER;
    *ProfileBuffer = nullptr;
    *ProfileBufferLength = 0;
    *Token = nullptr;
    *SubStatus = STATUS_SUCCESS;
    auto& s = Lsa();
    std::unique_lock<std::mutex> guard(s.lock);
    if (s.lsaHandles.count(reinterpret_cast<UINT_PTR>(LsaHandle)) == 0) return STATUS_INVALID_HANDLE;
    if (AuthenticationPackage != kKerberosPackage) return STATUS_NO_SUCH_PACKAGE;
    // The request block as the package checks it: header inside, name inside the block.
    const auto* block = static_cast<const BYTE*>(AuthenticationInformation);
    if (block == nullptr || AuthenticationInformationLength < sizeof(KERB_S4U_LOGON)) return STATUS_INVALID_PARAMETER;
    KERB_S4U_LOGON request;
    // The checks work on a local copy of the header, so it does not matter how the caller's block
    // is aligned.
    std::memcpy(&request, block, sizeof request);
    if (request.MessageType != KerbS4ULogon) return STATUS_NOT_SUPPORTED;
    const USHORT nameBytes = request.ClientUpn.Length;
    const auto* nameAt = reinterpret_cast<const BYTE*>(request.ClientUpn.Buffer);
    // Length is in bytes, so it must be even, and 1024 characters allow up to 2048 bytes. The name
    // must also end within the length the caller gave for the block.
    if (nameBytes == 0 || nameBytes % 2 != 0 || nameBytes / 2 > kMaxClientNameChars || nameAt == nullptr ||
        nameAt < block || nameAt + nameBytes > block + AuthenticationInformationLength ||
        request.ClientUpn.MaximumLength < nameBytes)
        return STATUS_INVALID_PARAMETER;
    std::u16string client(nameBytes / 2, u'\0');
    std::memcpy(client.data(), nameAt, nameBytes);

    // Recorded before the account is looked up, so a logon refused for an unknown name shows here
    // too. The count of logons grows only on success.
    s.stats.lastLogonUser = client;
    s.stats.lastTokenSource = std::string(SourceContext->SourceName,
                                          strnlen(SourceContext->SourceName, TOKEN_SOURCE_LENGTH));
    s.stats.lastOriginName = LsaText(OriginName);
    s.stats.lastLogonType = LogonType;
    s.stats.tcbEnabledAtLastLogon = TcbEnabledInProcessToken();

    std::u16string processAccount;
    const TestAccount* account = FindAccountLocked(s, client, processAccount);
    std::u16string accountName;
    // The token gets the stored spelling of the name, not what the client typed: a match by
    // principal name still yields the account's own name. Configured accounts come before the
    // process account.
    if (account != nullptr) {
        accountName = account->name;
    } else if (kv::text::EqualsNoCase(client, processAccount)) {
        accountName = processAccount;
    } else {
        *SubStatus = STATUS_NO_SUCH_USER;
        return STATUS_LOGON_FAILURE;
    }
    auto token = MakeUserToken();
    // The account is set before the handle exists, so nobody can reach the token without its name.
    token->account = accountName;
    HANDLE handle = RegisterHandle(std::make_shared<TokenHandleObject>(token, TOKEN_ALL_ACCESS));
    if (handle == nullptr) return STATUS_NO_MEMORY;
    // A small profile, as a network logon returns one; freed by the caller.
    void* profile = ::operator new(16);
    std::memset(profile, 0, 16);
    // LsaFreeReturnBuffer frees only pointers found in this set, so the profile must be entered
    // before the caller sees it.
    s.buffers.insert(profile);
    // The steps up to the next lock write only to the caller's outputs and draw a LUID from an
    // atomic counter, so they need no LSA lock.
    guard.unlock();
    *ProfileBuffer = profile;
    *ProfileBufferLength = 16;
    AllocateLocallyUniqueId(LogonId);
    std::memset(Quotas, 0, sizeof *Quotas);
    *Token = handle;
    guard.lock();
    ++s.stats.logons;
    return STATUS_SUCCESS;
}

// Erasing the entry doubles as the check: a foreign pointer, null or a second free finds nothing
// and is refused without touching memory.
NTSTATUS LsaFreeReturnBuffer(LPVOID Buffer) {
    auto& s = Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.buffers.erase(Buffer) == 0) return STATUS_INVALID_PARAMETER;
    ::operator delete(Buffer);
    return STATUS_SUCCESS;
}

// Only the logon handle ends here. Tokens and profile buffers obtained through it stay valid.
NTSTATUS LsaDeregisterLogonProcess(HANDLE LsaHandle) {
    auto& s = Lsa();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lsaHandles.erase(reinterpret_cast<UINT_PTR>(LsaHandle)) == 0 ? STATUS_INVALID_HANDLE : STATUS_SUCCESS;
}

// Statuses without an entry of their own share one general error code, so a new status returned in
// this file needs a case here to stay recognisable.
ULONG LsaNtStatusToWinError(NTSTATUS Status) {
    switch (Status) {
        case STATUS_SUCCESS: return ERROR_SUCCESS;
        case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
        case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
        case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
        case STATUS_PRIVILEGE_NOT_HELD: return ERROR_PRIVILEGE_NOT_HELD;
        case STATUS_NO_SUCH_USER: return ERROR_NO_SUCH_USER;
        case STATUS_LOGON_FAILURE: return ERROR_LOGON_FAILURE;
        case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
        case STATUS_NO_SUCH_PACKAGE: return ERROR_NO_SUCH_PACKAGE;
        default: return ERROR_MR_MID_NOT_FOUND;
    }
}

// The first call yields 0x10000 and the next 0x10001. The atomic increment keeps values distinct
// across threads without a lock.
BOOL AllocateLocallyUniqueId(PLUID Luid) {
    if (Luid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Above the privilege LUIDs, as on Windows, and never repeated within the process.
    static std::atomic<std::uint64_t> next{0x10000};
    *Luid = LuidFromKey(next.fetch_add(1));
    return TRUE;
}

// The new handle gets a copy of the token, so adjusting privileges through one handle leaves the
// other alone. The impersonation level and token type are only checked for range and are not
// stored.
BOOL DuplicateTokenEx(HANDLE ExistingToken, DWORD DesiredAccess, SECURITY_ATTRIBUTES* /*TokenAttributes*/,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE NewToken) {
    if (NewToken == nullptr || ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation ||
        (TokenType != TokenPrimary && TokenType != TokenImpersonation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *NewToken = nullptr;
    auto object = LookupHandleAs<TokenHandleObject>(ExistingToken);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((object->access & TOKEN_DUPLICATE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Zero asks for the source handle's own access, as on Windows.
    const DWORD access = DesiredAccess == 0 ? object->access : DesiredAccess;
    HANDLE handle = RegisterHandle(std::make_shared<TokenHandleObject>(CopyToken(*object->token), access));
    if (handle == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *NewToken = handle;
    return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE Token) {
    auto object = LookupHandleAs<TokenHandleObject>(Token);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Query access is always needed, plus either impersonate or duplicate access.
    const bool mayImpersonate = (object->access & TOKEN_QUERY) != 0 &&
                                (object->access & (TOKEN_IMPERSONATE | TOKEN_DUPLICATE)) != 0;
    if (!mayImpersonate) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The thread gets a token of its own, so enabling a privilege while impersonating never
    // changes the logon token's other users.
    SetThreadToken(GetCurrentThreadId(), CopyToken(*object->token));
    return TRUE;
}

BOOL RevertToSelf() {
    {
        auto& s = Lsa();
        std::lock_guard<std::mutex> guard(s.lock);
        // A configured failure can be delayed: with revertsBeforeFailure at 2, the next two calls
        // succeed and the third and later ones fail. On failure the thread keeps its impersonation
        // token, so callers must check the result.
        if (s.revertFailure != 0 && s.revertsBeforeFailure > 0) {
            --s.revertsBeforeFailure;
        } else if (s.revertFailure != 0) {
            SetLastError(s.revertFailure);
            return FALSE;
        }
    }
    SetThreadToken(GetCurrentThreadId(), nullptr);
    return TRUE;
}

// The size counts characters including the terminator, on success as well as on a short buffer:
// user1000 gives 9 both times. LookupAccountSidW differs, as it leaves the terminator out on
// success.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = CurrentAccountName();
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed * sizeof(WCHAR));
    *size = needed;
    return TRUE;
}
