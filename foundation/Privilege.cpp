/*
 * Switches a named privilege on or off in the token of the process or the current thread. The
 * CPrivilege constructor opens the token and Set translates the name into its LUID and adjusts it;
 * failures are logged and kept through SetError. CScopedPrivilege enables a privilege for its own
 * lifetime.
 */
#include "foundation/Privilege.h"

#include "foundation/DebugLog.h"
#include "platform/errors.h"
#include "platform/security.h"

CPrivilege::CPrivilege(bool useProcessToken) {
    HANDLE token = nullptr;
    if (useProcessToken) {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
            // Saved first, because the calls that follow may change the thread's last error.
            const DWORD error = GetLastError();
            SetError(error);
            KV_LOG(1, u"..\\Privilege:13 [CPrivilege::CPrivilege] ", u"OpenProcessToken failed with error %u.", error);
            return;
        }
    } else {
        // TRUE checks access against the process identity instead of the impersonated one. The
        // call fails when the thread is not impersonating.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, &token)) {
            const DWORD error = GetLastError();
            SetError(error);
            KV_LOG(1, u"..\\Privilege:20 [CPrivilege::CPrivilege] ", u"OpenThreadToken failed with error %u.", error);
            return;
        }
    }
    m_token = token;
}

BOOL CPrivilege::Set(LPCWSTR name, bool enable) {
    if (name == nullptr || name[0] == u'\0' || !m_token.IsValid()) return FALSE;

    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) {
        const DWORD error = GetLastError();
        SetError(error);
        KV_LOG(1, u"..\\Privilege:34 [CPrivilege::Set] ", u"LookupPrivilegeValue(%s) failed with error %u.", name,
               error);
        return FALSE;
    }

    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    // Attributes of 0 disable the privilege but leave it in the token, so it can be enabled again.
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!AdjustTokenPrivileges(m_token, FALSE, &privileges, 0, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        SetError(error);
        KV_LOG(1, u"..\\Privilege:46 [CPrivilege::Set] ", u"AdjustTokenPrivileges(%s) failed with error %u.", name,
               error);
        return FALSE;
    }
    // A successful call still reports through the last error whether the token had the privilege.
    const DWORD error = GetLastError();
    SetError(error);
    if (error == ERROR_NOT_ALL_ASSIGNED) {
        KV_LOG(1, u"..\\Privilege:54 [CPrivilege::Set] ", u"The process/thread token does not have the privilege '%s'.",
               name);
        return FALSE;
    }
    return TRUE;
}

CScopedPrivilege::CScopedPrivilege(LPCWSTR name, bool useProcessToken)
    : m_privilege(useProcessToken), m_name(name != nullptr ? name : u"") {
    m_enabled = m_privilege.Enable(m_name.c_str()) != FALSE;
}

CScopedPrivilege::~CScopedPrivilege() {
    // Only a successful enable is undone. m_name is an own copy, so the caller's string need not
    // live this long.
    if (m_enabled) m_privilege.Disable(m_name.c_str());
}
