// The registry token cache and the typed registry readers and writers of the sign-in.
#include "signin/token_cache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

DWORD Restriction(RegistryValueKind kind) {
    switch (kind) {
    case RegistryValueKind::Dword: return RRF_RT_REG_DWORD;
    case RegistryValueKind::Qword: return RRF_RT_REG_QWORD;
    case RegistryValueKind::String: return RRF_RT_REG_SZ;
    }
    return RRF_RT_ANY;
}

DWORD RegistryType(RegistryValueKind kind) {
    switch (kind) {
    case RegistryValueKind::Dword: return REG_DWORD;
    case RegistryValueKind::Qword: return REG_QWORD;
    case RegistryValueKind::String: return REG_SZ;
    }
    return REG_BINARY;
}

std::u16string TextOf(const std::vector<BYTE>& bytes) {
    std::u16string text(bytes.size() / sizeof(WCHAR), u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(WCHAR));
    return text;
}

template <class T>
T NumberOf(const std::vector<BYTE>& bytes) {
    T value = 0;
    std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
    return value;
}

template <class T>
std::vector<BYTE> BytesOf(T value) {
    std::vector<BYTE> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

std::vector<BYTE> BytesOf(const std::u16string& text) {
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
    return bytes;
}

std::u16string UserKeyPath(const std::optional<std::u16string>& prefix) {
    return prefix ? *prefix + u"\\" + kTokenCacheKeyPath : std::u16string(kTokenCacheKeyPath);
}

}  // namespace

bool ReadRegistryValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, RegistryValueKind kind,
                       std::vector<BYTE>& bytes) {
    std::vector<BYTE> buffer(8);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const LSTATUS result =
            RegGetValueW(hive, subkey.c_str(), name.c_str(), Restriction(kind), nullptr, buffer.data(), &size);
        if (result != ERROR_MORE_DATA) {
            if (result != ERROR_SUCCESS) return false;
            buffer.resize(size);
            break;
        }
        if (size == buffer.size()) throw std::runtime_error("could not allocate memory for registry read");
        if (size > buffer.size()) buffer.resize(size);
    }
    if (kind == RegistryValueKind::String) {
        // Up to the first null character: RegGetValueW adds the terminator, a stored text may hold more.
        std::u16string text = TextOf(buffer);
        if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
        bytes.assign(reinterpret_cast<const BYTE*>(text.data()),
                     reinterpret_cast<const BYTE*>(text.data()) + text.size() * sizeof(WCHAR));
    } else {
        bytes = std::move(buffer);
    }
    return true;
}

bool WriteRegistryValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, RegistryValueKind kind,
                        const std::vector<BYTE>& bytes) {
    HKEY key = nullptr;
    if (RegOpenKeyW(hive, subkey.c_str(), &key) != ERROR_SUCCESS &&
        RegCreateKeyW(hive, subkey.c_str(), &key) != ERROR_SUCCESS)
        return false;
    const LSTATUS result =
        RegSetValueExW(key, name.c_str(), 0, RegistryType(kind), bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool WriteDwordValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, std::uint32_t value) {
    return WriteRegistryValue(hive, subkey, name, RegistryValueKind::Dword, BytesOf(value));
}

bool WriteQwordValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, std::uint64_t value) {
    return WriteRegistryValue(hive, subkey, name, RegistryValueKind::Qword, BytesOf(value));
}

bool WriteStringValue(HKEY hive, const std::u16string& subkey, const std::u16string& name, const std::u16string& value) {
    return WriteRegistryValue(hive, subkey, name, RegistryValueKind::String, BytesOf(value));
}

RegistryTokenCache::RegistryTokenCache(std::optional<std::u16string> userPrefix)
    : m_keyPath(UserKeyPath(userPrefix)), m_hive(userPrefix ? HKEY_USERS : HKEY_CURRENT_USER) {}

bool RegistryTokenCache::ReadCacheValue(const std::u16string& name, RegistryValueKind kind,
                                        std::vector<BYTE>& bytes) const {
    if (ReadRegistryValue(m_hive, m_keyPath, name, kind, bytes)) return true;
    return ReadRegistryValue(HKEY_LOCAL_MACHINE, kTokenCacheKeyPath, name, kind, bytes);
}

void RegistryTokenCache::WriteCacheValue(const std::u16string& name, RegistryValueKind kind,
                                         const std::vector<BYTE>& bytes) const {
    // A value lives where a reader finds it first: per user when the user has one, else machine-wide
    // when this process may write there, else per user.
    std::vector<BYTE> probe;
    if (!ReadRegistryValue(m_hive, m_keyPath, name, kind, probe) &&
        WriteRegistryValue(HKEY_LOCAL_MACHINE, kTokenCacheKeyPath, name, kind, bytes))
        return;
    WriteRegistryValue(m_hive, m_keyPath, name, kind, bytes);
}

std::optional<std::u16string> RegistryTokenCache::LoadAccessToken() {
    std::vector<BYTE> bytes;
    if (!ReadCacheValue(u"AccessToken", RegistryValueKind::String, bytes)) return std::nullopt;
    return TextOf(bytes);
}

std::optional<std::u16string> RegistryTokenCache::LoadRefreshToken() {
    std::vector<BYTE> bytes;
    if (!ReadCacheValue(u"RefreshToken", RegistryValueKind::String, bytes)) return std::nullopt;
    return TextOf(bytes);
}

std::optional<std::uint64_t> RegistryTokenCache::LoadExpiresOn() {
    std::vector<BYTE> bytes;
    if (!ReadCacheValue(u"ExpiresOn", RegistryValueKind::Qword, bytes)) return std::nullopt;
    return NumberOf<std::uint64_t>(bytes);
}

std::optional<std::uint64_t> RegistryTokenCache::LoadAcquiredOn() {
    std::vector<BYTE> bytes;
    if (!ReadCacheValue(u"AcquiredOn", RegistryValueKind::Qword, bytes)) return std::nullopt;
    return NumberOf<std::uint64_t>(bytes);
}

void RegistryTokenCache::StoreAccessToken(const std::u16string& text) {
    WriteCacheValue(u"AccessToken", RegistryValueKind::String, BytesOf(text));
}

void RegistryTokenCache::StoreRefreshToken(const std::u16string& text) {
    WriteCacheValue(u"RefreshToken", RegistryValueKind::String, BytesOf(text));
}

void RegistryTokenCache::StoreExpiresOn(std::uint64_t time) {
    WriteCacheValue(u"ExpiresOn", RegistryValueKind::Qword, BytesOf(time));
}

void RegistryTokenCache::StoreAcquiredOn(std::uint64_t time) {
    WriteCacheValue(u"AcquiredOn", RegistryValueKind::Qword, BytesOf(time));
}

std::optional<std::uint32_t> RegistryTokenCache::ReadDword(HKEY hive, const std::u16string& subkey,
                                                           const std::u16string& name) {
    std::vector<BYTE> bytes;
    if (!ReadRegistryValue(hive, subkey, name, RegistryValueKind::Dword, bytes)) return std::nullopt;
    return NumberOf<std::uint32_t>(bytes);
}

std::optional<std::uint64_t> RegistryTokenCache::ReadQword(HKEY hive, const std::u16string& subkey,
                                                           const std::u16string& name) {
    std::vector<BYTE> bytes;
    if (!ReadRegistryValue(hive, subkey, name, RegistryValueKind::Qword, bytes)) return std::nullopt;
    return NumberOf<std::uint64_t>(bytes);
}

std::optional<std::u16string> RegistryTokenCache::ReadString(HKEY hive, const std::u16string& subkey,
                                                             const std::u16string& name) {
    std::vector<BYTE> bytes;
    if (!ReadRegistryValue(hive, subkey, name, RegistryValueKind::String, bytes)) return std::nullopt;
    return TextOf(bytes);
}
