// SIDs, the process token's groups and the account lookup of the stand-in (see sids.h).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/SidsInternal.h"
#include "platform/sids.h"

namespace kv::platform {
namespace {

// The SID in its binary form: revision 1, count, 6-byte authority, 32-bit sub-authorities.
struct SidBlock {
    BYTE revision;
    BYTE subAuthorityCount;
    SID_IDENTIFIER_AUTHORITY authority;
    // Only the first subAuthorityCount entries belong to the SID; the rest is spare room that
    // SidBytes leaves out.
    DWORD subAuthority[8];
};
constexpr DWORD kSidHeadBytes = 8;

// The length in use, not the size of the struct: two sub-authorities give 8 + 4 * 2 = 16 bytes.
DWORD SidBytes(const SidBlock* sid) { return kSidHeadBytes + 4u * sid->subAuthorityCount; }

// The count doubles as the write index and grows with each value. The list must hold no more than
// eight values, the size of the array.
SidBlock MakeSid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subs) {
    SidBlock sid{};
    sid.revision = 1;
    sid.authority = authority;
    for (DWORD sub : subs) sid.subAuthority[sid.subAuthorityCount++] = sub;
    return sid;
}

struct KnownAccount {
    SidBlock sid;
    const char16_t* name;
    const char16_t* domain;
    SID_NAME_USE use;
};

// The order matters, because ReadProcessTokenGroups picks entries by position: administrators
// first, then the three groups that every token reports. The table does not change once built, so
// it is read without a lock and pointers into it stay valid.
const std::vector<KnownAccount>& KnownAccounts() {
    static const std::vector<KnownAccount> accounts = {
        {MakeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}), u"Administrators",
         u"BUILTIN", SidTypeAlias},
        {MakeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}), u"Users", u"BUILTIN",
         SidTypeAlias},
        {MakeSid(SECURITY_NT_AUTHORITY, {SECURITY_INTERACTIVE_RID}), u"INTERACTIVE", u"NT AUTHORITY",
         SidTypeWellKnownGroup},
        {MakeSid(SECURITY_NT_AUTHORITY, {SECURITY_AUTHENTICATED_USER_RID}), u"Authenticated Users", u"NT AUTHORITY",
         SidTypeWellKnownGroup},
    };
    return accounts;
}

// The counts are compared first, so the byte comparison covers the same length on both sides.
// Spare sub-authorities play no part.
bool SameSid(const SidBlock* a, const SidBlock* b) {
    return a->subAuthorityCount == b->subAuthorityCount && std::memcmp(a, b, SidBytes(a)) == 0;
}

}  // namespace

namespace detail {

GroupState& TokenGroups() {
    static GroupState* state = new GroupState;  // used by code that runs at exit
    return *state;
}

// Fills one caller buffer with the TOKEN_GROUPS header, the array of entries and then the SIDs
// packed behind it. returnLength must not be null; GetTokenInformation checks that before it
// calls.
BOOL ReadProcessTokenGroups(LPVOID info, DWORD length, DWORD* returnLength) {
    std::vector<std::pair<const SidBlock*, DWORD>> groups;
    {
        std::lock_guard<std::mutex> guard(TokenGroups().lock);
        const auto& known = KnownAccounts();
        const DWORD normal = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
        // The administrators group appears only while the state says so, and it carries
        // configurable attributes instead of the normal ones.
        if (TokenGroups().administrator) groups.emplace_back(&known[0].sid, TokenGroups().administratorAttributes);
        groups.emplace_back(&known[1].sid, normal);
        groups.emplace_back(&known[2].sid, normal);
        groups.emplace_back(&known[3].sid, normal);
    }
    DWORD size = static_cast<DWORD>(offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES));
    const DWORD sidsStart = size;
    // The three standing groups need 16 + 12 + 12 = 40 bytes for their SIDs, and the
    // administrators group adds 16.
    for (const auto& group : groups) size += SidBytes(group.first);
    *returnLength = size;
    // The needed size has been reported by now, so a caller can ask with a null buffer first and
    // then allocate.
    if (info == nullptr || length < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* list = static_cast<TOKEN_GROUPS*>(info);
    list->GroupCount = static_cast<DWORD>(groups.size());
    BYTE* next = static_cast<BYTE*>(info) + sidsStart;
    for (size_t i = 0; i < groups.size(); ++i) {
        const DWORD bytes = SidBytes(groups[i].first);
        std::memcpy(next, groups[i].first, bytes);
        // The entry points into the caller's own buffer, so the SIDs live as long as that buffer
        // and a plain byte copy of it would still point to the old one.
        list->Groups[i].Sid = next;
        list->Groups[i].Attributes = groups[i].second;
        next += bytes;
    }
    return TRUE;
}

}  // namespace detail
}  // namespace kv::platform

using kv::platform::SidBlock;

// Up to eight sub-authorities are accepted. Arguments beyond subAuthorityCount are ignored and
// their slots stay zero. The caller releases the result with FreeSid.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid) {
    if (authority == nullptr || sid == nullptr || subAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* block = new (std::nothrow) SidBlock{};
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    block->revision = 1;
    block->subAuthorityCount = subAuthorityCount;
    block->authority = *authority;
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    for (BYTE i = 0; i < subAuthorityCount; ++i) block->subAuthority[i] = subs[i];
    *sid = block;
    return TRUE;
}

// Takes only SIDs from AllocateAndInitializeSid, or null. A SID inside a group list belongs to
// that buffer and must not be passed here.
PSID FreeSid(PSID sid) {
    delete static_cast<SidBlock*>(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid) {
    const auto* block = static_cast<const SidBlock*>(sid);
    return block != nullptr && block->revision == 1 && block->subAuthorityCount <= 8;
}

BOOL EqualSid(PSID first, PSID second) {
    if (!IsValidSid(first) || !IsValidSid(second)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // Clearing the error lets a caller tell two different SIDs from an invalid one, since both
    // return FALSE.
    SetLastError(ERROR_SUCCESS);
    return kv::platform::SameSid(static_cast<const SidBlock*>(first), static_cast<const SidBlock*>(second));
}

DWORD GetLengthSid(PSID sid) {
    return IsValidSid(sid) ? kv::platform::SidBytes(static_cast<const SidBlock*>(sid)) : 0;
}

// Finds the SID in the table of known accounts. Sizes count characters: with the terminator when a
// buffer is too small, without it on success. For Administrators in BUILTIN that means 15 and 8 as
// the needed sizes, then 14 and 7 as the written lengths.
BOOL LookupAccountSidW(LPCWSTR /*systemName*/, PSID sid, LPWSTR name, DWORD* nameChars, LPWSTR domain,
                       DWORD* domainChars, SID_NAME_USE* use) {
    if (!IsValidSid(sid) || nameChars == nullptr || domainChars == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(kv::platform::detail::TokenGroups().lock);
        // A configured failure applies to every valid request, before the table is searched, and
        // leaves the caller's sizes untouched.
        if (kv::platform::detail::TokenGroups().lookupFailure != 0) {
            SetLastError(kv::platform::detail::TokenGroups().lookupFailure);
            return FALSE;
        }
    }
    for (const auto& account : kv::platform::KnownAccounts()) {
        if (!kv::platform::SameSid(&account.sid, static_cast<const SidBlock*>(sid))) continue;
        const std::u16string_view accountName(account.name), accountDomain(account.domain);
        const DWORD needName = static_cast<DWORD>(accountName.size() + 1);
        const DWORD needDomain = static_cast<DWORD>(accountDomain.size() + 1);
        // Both buffers are checked before either is written. If one is too small, both sizes are
        // reported, so a second call can satisfy both.
        if (name == nullptr || domain == nullptr || *nameChars < needName || *domainChars < needDomain) {
            *nameChars = needName;
            *domainChars = needDomain;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::copy(accountName.begin(), accountName.end(), name);
        name[accountName.size()] = u'\0';
        std::copy(accountDomain.begin(), accountDomain.end(), domain);
        domain[accountDomain.size()] = u'\0';
        *nameChars = needName - 1;
        *domainChars = needDomain - 1;
        if (use != nullptr) *use = account.use;
        return TRUE;
    }
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
}
