#pragma once
// Acting as the user of a print job without a password: a Kerberos service-for-user (S4U) logon
// at the local security authority gives the user's token, which the calling thread impersonates
// until Revert. Destroying the object reverts the calling thread on every way out.
#include <stdexcept>
#include <string>

#include "platform/types.h"

// The failure raised by LogError; its text is "error".
class CKerberosS4UError : public std::runtime_error {
public:
    CKerberosS4UError() : std::runtime_error("error") {}
};

class CKerberosS4U {
public:
    CKerberosS4U() = default;
    // Reverts; a failing revert is logged, never thrown out of the destructor.
    ~CKerberosS4U();
    CKerberosS4U(const CKerberosS4U&) = delete;
    CKerberosS4U& operator=(const CKerberosS4U&) = delete;

    // TRUE when the thread now runs as the user. FALSE when no token could be had (logged).
    // Throws CKerberosS4UError when the token cannot be duplicated or impersonated.
    // userName: at most kMaxUserNameChars characters (a longer name is refused, FALSE).
    BOOL Impersonate(LPCWSTR userName);
    // Throws CKerberosS4UError when RevertToSelf fails.
    void Revert();
    // The user's token, INVALID_HANDLE_VALUE on any failure; never throws. "SeTcbPrivilege" is
    // enabled only inside this call and disabled again on every path.
    HANDLE S4U_Logon(LPCWSTR userName);

    static void CheckForNTError(LPCWSTR operation, LONG status);
    [[noreturn]] static void LogError(LPCWSTR operation, DWORD error);

    // User principal names stay far below this; the logon request's 16-bit byte counts cap it anyway.
    static constexpr size_t kMaxUserNameChars = 256;

    // The per-job logon of the print paths: acts as userName only when IsUserAllowed says so (a
    // refusal is logged). TRUE when the thread now runs as the user; FALSE, with the thread as it
    // was, when the user is refused or no logon could be had (logged). Never throws.
    BOOL ImpersonateAllowedUser(const std::u16string& userName);

    // Whether the per-job logon may act as userName: only names the machine setting
    // "ImpersonationAllowedUsers" (SOFTWARE\Kelvane\Client or its policy key; REG_MULTI_SZ or REG_SZ;
    // "*" allows every user) lists, compared without regard to case. Without the setting only the
    // account this module runs as is allowed.
    static BOOL IsUserAllowed(const std::u16string& userName);
};
