#pragma once
// Switches a named privilege of the process's or the calling thread's access token on and off.
#include <string>

#include "foundation/ErrorHandler.h"
#include "foundation/WinHandle.h"
#include "platform/kernel.h"
#include "platform/types.h"

class CPrivilege : public CErrorHandler {
public:
    // True opens the process token, false the calling thread's impersonation token (a thread that
    // does not impersonate has none: the error is ERROR_NO_TOKEN and every Set fails). Never throws.
    explicit CPrivilege(bool useProcessToken);
    ~CPrivilege() override = default;  // closes the token; privilege changes are not undone

    // Null or empty names, and an object without a token, give FALSE without touching the error.
    // A privilege the token lacks gives FALSE with ERROR_NOT_ALL_ASSIGNED.
    BOOL Set(LPCWSTR name, bool enable);
    BOOL Enable(LPCWSTR name) { return Set(name, true); }
    BOOL Disable(LPCWSTR name) { return Set(name, false); }

private:
    Z::CWinHandle<void*, &CloseHandle> m_token;
};

// Holds a privilege of the process token for one scope: enabled on construction and, when that
// succeeded, disabled again on every way out of the scope. The per-job user logon holds
// "SeTcbPrivilege" this way, so an early return or an exception cannot leave it switched on.
class CScopedPrivilege {
public:
    explicit CScopedPrivilege(LPCWSTR name, bool useProcessToken = true);
    ~CScopedPrivilege();
    CScopedPrivilege(const CScopedPrivilege&) = delete;
    CScopedPrivilege& operator=(const CScopedPrivilege&) = delete;

    BOOL IsEnabled() const { return m_enabled ? TRUE : FALSE; }
    DWORD GetError() const { return m_privilege.GetError(); }

private:
    CPrivilege m_privilege;
    std::u16string m_name;
    bool m_enabled = false;
};
