#pragma once
// The sign-in's token cache in the registry. The four values below are shared with the external
// login tool, which leaves fresh tokens in them: their names, types and units are an interface.
//   "AccessToken"  REG_SZ     the OAuth access token
//   "RefreshToken" REG_SZ     the OAuth refresh token
//   "ExpiresOn"    REG_QWORD  when the access token expires, as a FILETIME count
//   "AcquiredOn"   REG_QWORD  when the tokens were obtained, as a FILETIME count
// under "SOFTWARE\brivel\Auth" of the user (HKEY_CURRENT_USER, or HKEY_USERS\<prefix>), with the
// machine's key (HKEY_LOCAL_MACHINE) as fallback for reading and as first choice for values the user
// does not have yet.
//
// No locks: every call opens and closes its own key; concurrent writers are ordered by the registry
// (last writer wins). Token values are secrets: nothing here logs them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/types.h"

inline constexpr const WCHAR kTokenCacheKeyPath[] = u"SOFTWARE\\brivel\\Auth";

class ITokenCache {
public:
    virtual ~ITokenCache() = default;
    virtual std::optional<std::u16string> LoadAccessToken() = 0;
    virtual std::optional<std::u16string> LoadRefreshToken() = 0;
    virtual std::optional<std::uint64_t> LoadExpiresOn() = 0;
    virtual std::optional<std::uint64_t> LoadAcquiredOn() = 0;
    virtual void StoreAccessToken(const std::u16string& text) = 0;
    virtual void StoreRefreshToken(const std::u16string& text) = 0;
    virtual void StoreExpiresOn(std::uint64_t time) = 0;
    virtual void StoreAcquiredOn(std::uint64_t time) = 0;
};

// A typed reader of one value at exactly the given place (no fallback).
class IRegistry {
public:
    virtual ~IRegistry() = default;
    virtual std::optional<std::uint32_t> ReadDword(HKEY hive, const std::u16string& subkey, const std::u16string& name) = 0;
    virtual std::optional<std::uint64_t> ReadQword(HKEY hive, const std::u16string& subkey, const std::u16string& name) = 0;
    virtual std::optional<std::u16string> ReadString(HKEY hive, const std::u16string& subkey,
                                                     const std::u16string& name) = 0;
};

enum class RegistryValueKind : int { Dword = 0, Qword = 1, String = 2 };  // other numbers: REG_BINARY / any type

// Reads one value of the kind into `bytes` (a String as UTF-16 bytes without its terminator).
// Values up to the registry's own limit (1 MiB) are read; the buffer grows as the registry asks.
// Throws std::runtime_error("could not allocate memory for registry read") when the registry keeps
// asking for the size the buffer already has.
bool ReadRegistryValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, RegistryValueKind kind,
                       std::vector<BYTE>& bytes);
// Opens (or creates) the key and writes the value with the registry type of the kind.
bool WriteRegistryValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, RegistryValueKind kind,
                        const std::vector<BYTE>& bytes);

bool WriteDwordValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, std::uint32_t value);
bool WriteQwordValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, std::uint64_t value);
bool WriteStringValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, const std::u16string& value);

class RegistryTokenCache : public ITokenCache, public IRegistry {
public:
    // Without a prefix: HKEY_CURRENT_USER\SOFTWARE\brivel\Auth; with one: HKEY_USERS\<prefix>\SOFTWARE\brivel\Auth.
    explicit RegistryTokenCache(std::optional<std::u16string> userPrefix = std::nullopt);

    std::optional<std::u16string> LoadAccessToken() override;
    std::optional<std::u16string> LoadRefreshToken() override;
    std::optional<std::uint64_t> LoadExpiresOn() override;
    std::optional<std::uint64_t> LoadAcquiredOn() override;
    // Failures are not reported: a value that can be written nowhere stays as it was.
    void StoreAccessToken(const std::u16string& text) override;
    void StoreRefreshToken(const std::u16string& text) override;
    void StoreExpiresOn(std::uint64_t time) override;
    void StoreAcquiredOn(std::uint64_t time) override;

    std::optional<std::uint32_t> ReadDword(HKEY hive, const std::u16string& subkey, const std::u16string& name) override;
    std::optional<std::uint64_t> ReadQword(HKEY hive, const std::u16string& subkey, const std::u16string& name) override;
    std::optional<std::u16string> ReadString(HKEY hive, const std::u16string& subkey,
                                             const std::u16string& name) override;

private:
    bool ReadCacheValue(const std::u16string& name, RegistryValueKind kind, std::vector<BYTE>& bytes) const;
    void WriteCacheValue(const std::u16string& name, RegistryValueKind kind, const std::vector<BYTE>& bytes) const;

    const std::u16string m_keyPath;
    const HKEY m_hive;
};
