#pragma once
// Security identifiers and the groups of the process token, with Win32 names and semantics. Only what
// the system asks is modelled: building a well-known SID, comparing SIDs, the token's group list
// (GetTokenInformation with TokenGroups) and the account lookup of a SID. Tests decide whether the
// process token holds the local Administrators group and can make the account lookup fail.
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/security.h"
#include "platform/types.h"

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;
constexpr DWORD SECURITY_AUTHENTICATED_USER_RID = 11;
constexpr DWORD SECURITY_INTERACTIVE_RID = 4;

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

// A variable-length list: GroupCount entries follow in memory, then the SIDs they point to.
struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[1];
};

constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
constexpr DWORD SE_GROUP_ENABLED = 0x00000004;
constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;

enum SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
};

// At most 8 sub-authorities are used (count above 8: ERROR_INVALID_PARAMETER). Free with FreeSid.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid);
PSID FreeSid(PSID sid);  // returns null
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID first, PSID second);
DWORD GetLengthSid(PSID sid);
// Names of the well-known SIDs the stand-in knows ("Administrators" in "BUILTIN", ...). Sizes are in
// characters with the terminator; too small a buffer gives ERROR_INSUFFICIENT_BUFFER and the needed
// sizes. An unknown SID gives ERROR_NONE_MAPPED.
BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, DWORD* nameChars, LPWSTR domain,
                       DWORD* domainChars, SID_NAME_USE* use);

namespace kv::platform::detail {
// GetTokenInformation's TokenGroups class for the process token.
BOOL ReadProcessTokenGroups(LPVOID info, DWORD length, DWORD* returnLength);
}  // namespace kv::platform::detail
