#pragma once
// User logon through the local security authority (LSA), token duplication and per-thread
// impersonation, with Win32 names, layouts and status codes.
//
// The LSA of the stand-in knows the accounts that tests define and the account the process runs as.
// A Kerberos S4U logon (KERB_S4U_LOGON) gives a token for a known account without a password;
// registering as a logon process needs "SeTcbPrivilege" enabled in the process token (else
// STATUS_PRIVILEGE_NOT_HELD), as on Windows. A thread that impersonates a token
// runs as that token's account (GetUserNameW, the owner of a spooler job it starts) until
// RevertToSelf.
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/security.h"
#include "platform/sids.h"
#include "platform/types.h"

using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = static_cast<NTSTATUS>(0xC0000061u);
constexpr NTSTATUS STATUS_NO_SUCH_USER = static_cast<NTSTATUS>(0xC0000064u);
constexpr NTSTATUS STATUS_LOGON_FAILURE = static_cast<NTSTATUS>(0xC000006Du);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
constexpr NTSTATUS STATUS_NO_SUCH_PACKAGE = static_cast<NTSTATUS>(0xC00000FEu);

struct LSA_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes of the buffer
    LPSTR Buffer;
};
using PLSA_STRING = LSA_STRING*;

struct UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes of the buffer
    LPWSTR Buffer;
};

using LSA_OPERATIONAL_MODE = ULONG;

enum SECURITY_LOGON_TYPE {
    UndefinedLogonType = 0,
    Interactive = 2,
    Network = 3,
    Batch = 4,
    Service = 5,
};

enum KERB_LOGON_SUBMIT_TYPE {
    KerbInteractiveLogon = 2,
    KerbS4ULogon = 12,
};

// The request of a service-for-user logon; the client's name usually follows it in the same block.
struct KERB_S4U_LOGON {
    KERB_LOGON_SUBMIT_TYPE MessageType;
    ULONG Flags;
    UNICODE_STRING ClientUpn;
    UNICODE_STRING ClientRealm;
};
static_assert(sizeof(KERB_S4U_LOGON) == 40);

constexpr size_t TOKEN_SOURCE_LENGTH = 8;
struct TOKEN_SOURCE {
    CHAR SourceName[TOKEN_SOURCE_LENGTH];
    LUID SourceIdentifier;
};

struct QUOTA_LIMITS {
    SIZE_T PagedPoolLimit;
    SIZE_T NonPagedPoolLimit;
    SIZE_T MinimumWorkingSetSize;
    SIZE_T MaximumWorkingSetSize;
    SIZE_T PagefileLimit;
    LONGLONG TimeLimit;
};

enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous = 0,
    SecurityIdentification = 1,
    SecurityImpersonation = 2,
    SecurityDelegation = 3,
};

enum TOKEN_TYPE {
    TokenPrimary = 1,
    TokenImpersonation = 2,
};

// Package names the LSA knows.
inline constexpr const char MICROSOFT_KERBEROS_NAME_A[] = "Kerberos";

// Needs "SeTcbPrivilege" enabled in the process token. LogonProcessName is read within its Length.
NTSTATUS LsaRegisterLogonProcess(PLSA_STRING LogonProcessName, PHANDLE LsaHandle, LSA_OPERATIONAL_MODE* SecurityMode);
NTSTATUS LsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName, ULONG* AuthenticationPackage);
// Only the Kerberos package with a KERB_S4U_LOGON request is modelled. The request is checked as
// the LSA checks it: the block must hold the header, and the client name (at most 1024 characters)
// must lie inside the block. An account that is not known gives STATUS_LOGON_FAILURE with
// STATUS_NO_SUCH_USER as sub-status. The profile buffer is freed with LsaFreeReturnBuffer, the
// token with CloseHandle.
NTSTATUS LsaLogonUser(HANDLE LsaHandle, PLSA_STRING OriginName, SECURITY_LOGON_TYPE LogonType,
                      ULONG AuthenticationPackage, LPVOID AuthenticationInformation,
                      ULONG AuthenticationInformationLength, TOKEN_GROUPS* LocalGroups, TOKEN_SOURCE* SourceContext,
                      LPVOID* ProfileBuffer, ULONG* ProfileBufferLength, PLUID LogonId, PHANDLE Token,
                      QUOTA_LIMITS* Quotas, NTSTATUS* SubStatus);
NTSTATUS LsaFreeReturnBuffer(LPVOID Buffer);
NTSTATUS LsaDeregisterLogonProcess(HANDLE LsaHandle);
ULONG LsaNtStatusToWinError(NTSTATUS Status);
BOOL AllocateLocallyUniqueId(PLUID Luid);

// Needs TOKEN_DUPLICATE on the source. The copy has its own privileges and the same account.
BOOL DuplicateTokenEx(HANDLE ExistingToken, DWORD DesiredAccess, SECURITY_ATTRIBUTES* TokenAttributes,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE NewToken);
// The calling thread runs as the token's account until RevertToSelf. Needs TOKEN_QUERY and
// TOKEN_IMPERSONATE (or TOKEN_DUPLICATE).
BOOL ImpersonateLoggedOnUser(HANDLE Token);
// Always succeeds for a thread that does not impersonate, too (unless a test makes it fail).
BOOL RevertToSelf();
// The account the calling thread runs as. *size in characters with the terminator, both ways.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);

namespace kv::platform {

// An account the LSA knows. A logon names it by name or by user principal name, without regard to case.
struct TestAccount {
    std::u16string name;  // "alice"
    std::u16string upn;   // "alice@EXAMPLE.TEST"; may be empty
};
// The account the process runs as (the POSIX user's name unless a test sets another).
std::u16string ProcessAccountName();
// The account the calling thread runs as now.
std::u16string CurrentAccountName();

// What the LSA has seen, as tests read it.
struct LsaStats {
    size_t openHandles = 0;      // registered and not deregistered
    size_t openBuffers = 0;      // returned and not freed
    unsigned logons = 0;         // successful LsaLogonUser calls
    bool tcbEnabledAtLastLogon = false;
    std::u16string lastLogonUser;       // the client name of the last request
    std::string lastTokenSource;        // its token source name
    std::string lastOriginName;
    SECURITY_LOGON_TYPE lastLogonType = UndefinedLogonType;
};

}  // namespace kv::platform
