#pragma once
// Internal model of access tokens, shared by the security stand-in's files. Later parts of the
// stand-in (impersonation, group membership, user logon) extend AccessToken and install tokens on
// threads through SetThreadToken.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/security.h"

namespace kv::platform {

// One token. Its handles share it, so a change through one handle is seen through all of them.
struct AccessToken {
    std::mutex lock;                            // guards privileges
    std::map<std::uint64_t, DWORD> privileges;  // LUID (high << 32 | low) -> attributes
    std::u16string account;  // set once at creation: the user a logon token is for; empty = the process's account
};

// What one token handle names: the token and the access the handle was opened with.
struct TokenHandleObject : KernelObject {
    TokenHandleObject(std::shared_ptr<AccessToken> t, DWORD a) : token(std::move(t)), access(a) {}
    std::shared_ptr<AccessToken> token;
    DWORD access;
};

inline std::uint64_t LuidKey(const LUID& luid) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}
inline LUID LuidFromKey(std::uint64_t key) {
    return LUID{static_cast<DWORD>(key & 0xFFFFFFFFu), static_cast<LONG>(key >> 32)};
}

// The privilege table of the local system: name <-> LUID. False / empty for unknown ones.
bool PrivilegeLuidFromName(std::u16string_view name, LUID& luid);
std::u16string PrivilegeNameFromLuid(std::uint64_t key);

std::shared_ptr<AccessToken> ProcessToken();
// The token a thread impersonates with, or null.
std::shared_ptr<AccessToken> ThreadToken(DWORD threadId);
// Null ends the impersonation.
void SetThreadToken(DWORD threadId, std::shared_ptr<AccessToken> token);

// Privileges of a normal user's token (not enabled unless they are on by default).
std::shared_ptr<AccessToken> MakeUserToken();
std::shared_ptr<AccessToken> MakeToken(const std::vector<TokenPrivilegeSetting>& privileges);

namespace detail {
// The process token (made on first use) and the tokens of the threads that impersonate.
struct TokenState {
    std::mutex lock;  // guards process and threads
    std::shared_ptr<AccessToken> process;
    std::unordered_map<DWORD, std::shared_ptr<AccessToken>> threads;  // threads that impersonate
};
TokenState& Tokens();
// What a normal user's logon gives.
const std::vector<TokenPrivilegeSetting>& UserPrivileges();
}  // namespace detail

}  // namespace kv::platform
