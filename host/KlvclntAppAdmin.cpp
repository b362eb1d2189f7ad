// The administrator test of the application implementation: membership of the local
// Administrators group in the process token.
#include "foundation/DebugLog.h"
#include "host/KlvclntAppImp.h"
#include "platform/kernel.h"
#include "platform/security.h"
#include "platform/sids.h"

#include <vector>

namespace {
// Decides whether the process token lists the local Administrators group, by reading the token's
// groups and comparing each SID with one built from well-known constants, so a localized group
// name does not matter. A failing call is logged and gives FALSE, apart from a SID that has no
// account name.
constexpr LPCWSTR kWhere = u"..\\KlvclntAppAdmin:12 [CKlvclntAppImp::IsAdmin] ";
}

BOOL CKlvclntAppImp::IsAdmin() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        KV_LOG(KV_LOG_ERROR, kWhere, u"OpenProcessToken Error 0x%.x8", GetLastError());
        return FALSE;
    }
    DWORD size = 0;
    // This call only asks for the size: it is expected to fail with ERROR_INSUFFICIENT_BUFFER and
    // leave the needed bytes in size.
    if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        KV_LOG(KV_LOG_ERROR, kWhere, u"GetTokenInformation Error 0x%.x8", GetLastError());
        CloseHandle(token);
        return FALSE;
    }
    // Aligned for the list's pointers.
    std::vector<ULONG_PTR> storage((size + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR) + 1, 0);
    // The element count is rounded up plus one: with 8-byte elements, 100 bytes give 107 / 8 + 1 =
    // 14 elements, or 112 bytes. Even size 0 leaves one zeroed element to point at.
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(storage.data());
    if (!GetTokenInformation(token, TokenGroups, groups, size, &size)) {
        KV_LOG(KV_LOG_ERROR, kWhere, u"GetTokenInformation Error (2) 0x%.x8", GetLastError());
        CloseHandle(token);
        return FALSE;
    }
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &administrators)) {
        KV_LOG(KV_LOG_ERROR, kWhere, u"AllocateAndInitializeSid Error 0x%.x8", GetLastError());
        CloseHandle(token);
        return FALSE;
    }
    BOOL result = FALSE;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        // The group's Attributes are not read, so an entry marked deny-only, as in an unelevated
        // administrator's token, matches too.
        if (!EqualSid(groups->Groups[i].Sid, administrators)) continue;
        WCHAR name[256] = {};
        WCHAR domain[256] = {};
        DWORD nameChars = 256, domainChars = 256;
        SID_NAME_USE use{};
        // The names serve only the log line, but a failure other than ERROR_NONE_MAPPED still
        // turns the answer to FALSE.
        if (!LookupAccountSidW(nullptr, groups->Groups[i].Sid, name, &nameChars, domain, &domainChars, &use)) {
            const DWORD error = GetLastError();
            if (error != ERROR_NONE_MAPPED) {
                KV_LOG(KV_LOG_ERROR, kWhere, u"LookupAccountSid Error 0x%.x8", error);
                result = FALSE;
                break;
            }
            std::u16string_view noneMapped = u"NONE_MAPPED";
            std::copy(noneMapped.begin(), noneMapped.end(), name);
            name[noneMapped.size()] = u'\0';
            domain[0] = u'\0';
        }
        KV_LOG(KV_LOG_INFO, kWhere, u"IsAdmin(): Current user is a member of the %s\\%s group", domain, name);
        result = TRUE;
    }
    // Each way out of the loop, the break included, passes here, so the SID and the token are
    // released once.
    FreeSid(administrators);
    CloseHandle(token);
    return result;
}
