// Privilege names, LUIDs and the privilege calls on tokens.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/SecurityToken.h"
#include "platform/sids.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

struct PrivilegeEntry {
    const char16_t* name;
    // Only the low part of the LUID; the high part is zero for all entries.
    DWORD luid;
};

// The local system's privileges with the identifiers Windows gives them.
constexpr PrivilegeEntry kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},         {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},          {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},      {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},            {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},         {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},         {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14}, {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},    {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},            {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},              {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},  {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},     {u"SeUndockPrivilege", 25},
    {u"SeSyncAgentPrivilege", 26},          {u"SeEnableDelegationPrivilege", 27},
    {u"SeManageVolumePrivilege", 28},       {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},       {u"SeTrustedCredManAccessPrivilege", 31},
    {u"SeRelabelPrivilege", 32},            {u"SeIncreaseWorkingSetPrivilege", 33},
    {u"SeTimeZonePrivilege", 34},           {u"SeCreateSymbolicLinkPrivilege", 35},
    {u"SeDelegateSessionUserImpersonatePrivilege", 36},
};

// All the needed access bits must be present, not just one of them. The shared pointer keeps the
// token object alive for the rest of the call even if another thread closes the handle. On null
// the last error is already set, so callers just return FALSE.
std::shared_ptr<TokenHandleObject> TokenFromHandle(HANDLE handle, DWORD neededAccess) {
    auto object = LookupHandleAs<TokenHandleObject>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((object->access & neededAccess) != neededAccess) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return object;
}

// Zero privileges and one privilege need the same size, while three need the header plus three
// entries.
DWORD PrivilegesSize(std::size_t count) {
    const std::size_t entries = count == 0 ? 1 : count;  // the structure always has room for one
    return static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) + entries * sizeof(LUID_AND_ATTRIBUTES));
}

// The buffer must have at least PrivilegesSize(list.size()) bytes; both callers check that first.
void WritePrivileges(const std::vector<LUID_AND_ATTRIBUTES>& list, TOKEN_PRIVILEGES* out) {
    out->PrivilegeCount = static_cast<DWORD>(list.size());
    // Entries past the first lie behind the declared one-element array, in the caller's buffer.
    auto* entries = reinterpret_cast<unsigned char*>(out) + offsetof(TOKEN_PRIVILEGES, Privileges);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!list.empty()) std::memcpy(entries, list.data(), list.size() * sizeof(LUID_AND_ATTRIBUTES));
}

}  // namespace

// Ignores case, and leaves luid untouched when the name is unknown.
bool PrivilegeLuidFromName(std::u16string_view name, LUID& luid) {
    for (const auto& entry : kPrivileges) {
        if (kv::text::EqualsNoCase(name, entry.name)) {
            luid = LUID{entry.luid, 0};
            return true;
        }
    }
    return false;
}

// Returns an empty name for an unknown key, such as the LUIDs from AllocateLocallyUniqueId, which
// start far above this table.
std::u16string PrivilegeNameFromLuid(std::uint64_t key) {
    for (const auto& entry : kPrivileges)
        if (entry.luid == key) return entry.name;
    return {};
}

}  // namespace kv::platform

using namespace kv::platform;

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
    if (name == nullptr || luid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the local system can be asked, given as null or an empty name. Any other name is
    // reported as an unreachable server.
    if (systemName != nullptr && systemName[0] != u'\0') {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    if (!PrivilegeLuidFromName(name, *luid)) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    return TRUE;
}

// Enables, disables or removes privileges the token already holds; it cannot add one. TRUE does
// not mean that everything was applied: if the token lacks a requested privilege, the others are
// still changed and the last error is ERROR_NOT_ALL_ASSIGNED. Callers must therefore check
// GetLastError after success too.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState, DWORD* returnLength) {
    // Handing back the previous state reveals privileges, so it needs query access as well.
    const DWORD needed = TOKEN_ADJUST_PRIVILEGES | (previousState != nullptr ? TOKEN_QUERY : 0);
    auto object = TokenFromHandle(token, needed);
    if (!object) return FALSE;
    if (!disableAllPrivileges && newState == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    AccessToken& t = *object->token;
    // Held from the first look at the privileges until the changes are applied, so no other thread
    // can alter them in between.
    std::lock_guard<std::mutex> guard(t.lock);

    // Work out every change first, so that a previous-state buffer that is too small changes nothing.
    std::map<std::uint64_t, DWORD> changes;  // LUID -> new attributes
    bool notAllAssigned = false;
    // newState is ignored here and may be null. Privileges that are already disabled are not
    // counted as changes.
    if (disableAllPrivileges) {
        for (const auto& [key, attributes] : t.privileges)
            if (attributes & SE_PRIVILEGE_ENABLED) changes[key] = attributes & ~SE_PRIVILEGE_ENABLED;
    } else {
        const auto* entries = reinterpret_cast<const LUID_AND_ATTRIBUTES*>(
            reinterpret_cast<const unsigned char*>(newState) + offsetof(TOKEN_PRIVILEGES, Privileges));
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const std::uint64_t key = LuidKey(entries[i].Luid);
            const auto held = t.privileges.find(key);
            if (held == t.privileges.end()) {
                notAllAssigned = true;
                continue;
            }
            // A repeated LUID continues from the result of its earlier entry, not from the token's
            // value.
            const DWORD current = changes.count(key) ? changes[key] : held->second;
            DWORD next = current;
            // Removal wins when an entry asks for both removal and enabling.
            if (entries[i].Attributes & SE_PRIVILEGE_REMOVED) {
                next = SE_PRIVILEGE_REMOVED;
            } else if (entries[i].Attributes & SE_PRIVILEGE_ENABLED) {
                next = current | SE_PRIVILEGE_ENABLED;
            } else {
                next = current & ~SE_PRIVILEGE_ENABLED;
            }
            // Only real differences are kept. If a disabled privilege is enabled by one entry and
            // disabled by the next, the value goes from 0 to 2 and back to 0, the change is
            // dropped, and the previous state does not list it.
            if (next != held->second) {
                changes[key] = next;
            } else {
                changes.erase(key);
            }
        }
    }

    if (previousState != nullptr) {
        std::vector<LUID_AND_ATTRIBUTES> before;
        // Saves the old attributes of just the privileges about to change, so passing this list
        // back as newState restores which of them were enabled. Each key was found in the token
        // before, so the lookup adds no new entry.
        for (const auto& [key, attributes] : changes) before.push_back({LuidFromKey(key), t.privileges[key]});
        const DWORD size = PrivilegesSize(before.size());
        if (returnLength != nullptr) *returnLength = size;
        // Leaving here has no effect on the token, and the needed size has been reported if the
        // caller asked for it.
        if (bufferLength < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        WritePrivileges(before, previousState);
    }
    for (const auto& [key, attributes] : changes) {
        // In this map the value marks a removal. The entry leaves the token for good, so a later
        // call that tries to enable it reports ERROR_NOT_ALL_ASSIGNED.
        if (attributes == SE_PRIVILEGE_REMOVED) {
            t.privileges.erase(key);
        } else {
            t.privileges[key] = attributes;
        }
    }
    SetLastError(notAllAssigned ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

// Answers for groups and privileges only. Callers usually ask twice, first for the size and then
// for the data; privileges may change in between, so the second call can again find the buffer too
// small.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                         DWORD* returnLength) {
    auto object = TokenFromHandle(token, TOKEN_QUERY);
    if (!object) return FALSE;
    if (returnLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The group list lives with the SIDs (sids.h); every token of the process carries the same groups.
    if (infoClass == TokenGroups) return kv::platform::detail::ReadProcessTokenGroups(info, length, returnLength);
    if (infoClass != TokenPrivileges) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<LUID_AND_ATTRIBUTES> list;
    {
        // The privileges are copied under the lock and written out after it is released, so size
        // and content come from the same moment.
        std::lock_guard<std::mutex> guard(object->token->lock);
        for (const auto& [key, attributes] : object->token->privileges) list.push_back({LuidFromKey(key), attributes});
    }
    const DWORD size = PrivilegesSize(list.size());
    *returnLength = size;
    if (info == nullptr || length < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    WritePrivileges(list, static_cast<TOKEN_PRIVILEGES*>(info));
    return TRUE;
}
