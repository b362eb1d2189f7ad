/*
 * Answers profile string queries: the entry windows/device comes from a registry value of the
 * current user, and other entries get the caller's default text. GetProfileStringW decides which
 * case holds and calls ReadProfileDevice, which leaves its text unchanged when it fails, so the
 * default can take its place.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ProfileDevice.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Texts longer than this are not read from the registry: the profile's device entry is short.
constexpr DWORD kMaxEntryBytes = 64 * 1024;

}  // namespace

bool kv::platform::detail::ReadProfileDevice(std::u16string& text) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = 0;
    bool ok = RegQueryValueExW(key, u"Device", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ) && size <= kMaxEntryBytes;
    if (ok) {
        std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
        ok = RegQueryValueExW(key, u"Device", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) ==
             ERROR_SUCCESS;
        if (ok) {
            // The second query may return fewer bytes than the first, so the scan stops at the
            // size it reported or at the first zero, and a stored text without a terminator still
            // ends in bounds.
            const std::size_t chars = std::min<std::size_t>(size / sizeof(WCHAR), buffer.size() - 1);
            std::size_t end = 0;
            while (end < chars && buffer[end] != 0) ++end;
            text.assign(buffer.data(), end);
        }
    }
    RegCloseKey(key);
    return ok;
}

DWORD GetProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultText, LPWSTR returned, DWORD size) {
    if (returned == nullptr || size == 0) return 0;
    std::u16string text;
    const bool mapped = appName != nullptr && keyName != nullptr && kv::text::EqualsNoCase(appName, u"windows") &&
                        kv::text::EqualsNoCase(keyName, u"device");
    if (!mapped || !kv::platform::detail::ReadProfileDevice(text)) text = defaultText != nullptr ? defaultText : u"";
    // One unit is kept for the terminator: size 5 and a text of 8 units give 4 units and a return
    // value of 4.
    const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
    std::copy_n(text.data(), count, returned);
    returned[count] = 0;
    return static_cast<DWORD>(count);
}
