#pragma once
// A state folder of the test's own with the log on, the session and clock of the stand-in reset,
// and registry helpers for the sign-in keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/LogTestSupport.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "platform/text.h"
#include "platform/winhttp.h"
#include "tests/interface/registry.h"
#include "tests/interface/session.h"
#include "tests/interface/winhttp.h"

namespace kv::test {

inline constexpr const char16_t kAuthKey[] = u"SOFTWARE\\brivel\\Auth";
inline constexpr const char16_t kUserPolicyKey[] = u"SOFTWARE\\Policies\\brivel\\Auth";
inline constexpr const char16_t kConnectorKey[] = u"SOFTWARE\\Kelvane\\brivelConnector";

inline void PutValue(HKEY root, const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
    RegCloseKey(key);
}
inline void PutText(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& text) {
    PutValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}
inline void PutQword(HKEY root, const char16_t* path, const char16_t* name, ULONGLONG value) {
    PutValue(root, path, name, REG_QWORD, &value, sizeof value);
}
inline void PutDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    PutValue(root, path, name, REG_DWORD, &value, sizeof value);
}

struct Stored {
    LONG result = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    std::u16string Text() const {
        std::u16string text(data.size() / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        return text;
    }
    ULONGLONG Number() const {
        ULONGLONG value = 0;
        std::memcpy(&value, data.data(), std::min<size_t>(data.size(), 8));
        return value;
    }
};

inline Stored GetValue(HKEY root, const char16_t* path, const char16_t* name) {
    Stored stored;
    HKEY key = nullptr;
    stored.result = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
    if (stored.result != ERROR_SUCCESS) return stored;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD size = static_cast<DWORD>(buffer.size());
    stored.result = RegQueryValueExW(key, name, nullptr, &stored.type, buffer.data(), &size);
    if (stored.result == ERROR_SUCCESS) stored.data.assign(buffer.begin(), buffer.begin() + size);
    RegCloseKey(key);
    return stored;
}

// FILETIME count of the real clock now, whole ticks.
inline ULONGLONG FileTimeNow() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

class SignInTest : public ::testing::Test {
protected:
    SignInTest() {
        folder.ConfigureLog(0xF);
        theDebugLog.ReloadForTesting();
        kv::platform::ResetSessionForTesting();
    }
    ~SignInTest() override {
        if (HasFailure()) std::printf("--- log of the failed test:\n%s\n", kv::text::ToUtf8(LogText()).c_str());
        kv::platform::ResetSessionForTesting();
        kv::platform::SetWinHttpCaFileForTesting("");
        kv::platform::registry::SetMachineHiveAccess(kv::platform::registry::MachineHiveAccess::ReadWrite);
        folder.ConfigureLog(0);
        theDebugLog.ReloadForTesting();
    }

    std::u16string LogText() const {
        std::error_code ignored;
        if (!std::filesystem::exists(folder.LogPath(), ignored)) return {};
        return ReadLogText(folder.LogPath());
    }
    bool LogHas(const std::u16string& text) const { return LogText().find(text) != std::u16string::npos; }

    TestStateFolder folder;
};

}  // namespace kv::test
