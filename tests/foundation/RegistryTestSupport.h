#pragma once
// Registry set-up and read-back for the tests of the registry classes, over a state folder of the
// test's own, with the log switched on at every level into that folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/LogTestSupport.h"
#include "platform/registry.h"
#include "tests/interface/registry.h"

namespace kv::test {

inline void CreateRegKey(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
}

inline void WriteRegValue(HKEY root, const char16_t* path, const char16_t* name, DWORD type, const void* data,
                          DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
    RegCloseKey(key);
}

// Stores exactly the characters of `text` (add u'\0' to the text for a terminated value).
inline void WriteRegText(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& text,
                         DWORD type = REG_SZ) {
    WriteRegValue(root, path, name, type, text.data(), static_cast<DWORD>(text.size() * sizeof(char16_t)));
}

inline void WriteRegDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    WriteRegValue(root, path, name, REG_DWORD, &value, sizeof(value));
}

struct StoredValue {
    LONG result = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::basic_string<BYTE> data;
};

inline StoredValue ReadRegValue(HKEY root, const char16_t* path, const char16_t* name) {
    StoredValue stored;
    HKEY key = nullptr;
    stored.result = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
    if (stored.result != ERROR_SUCCESS) return stored;
    BYTE buffer[4096] = {};
    DWORD size = sizeof(buffer);
    stored.result = RegQueryValueExW(key, name, nullptr, &stored.type, buffer, &size);
    if (stored.result == ERROR_SUCCESS) stored.data.assign(buffer, size);
    RegCloseKey(key);
    return stored;
}

inline DWORD AsDword(const StoredValue& stored) {
    DWORD value = 0;
    if (stored.data.size() == sizeof(value)) std::memcpy(&value, stored.data.data(), sizeof(value));
    return value;
}

// A test's own state folder with the log on at every level (in that folder).
class RegistryTestBase : public ::testing::Test {
protected:
    RegistryTestBase() {
        folder.ConfigureLog(0xF);
        theDebugLog.ReloadForTesting();
    }
    ~RegistryTestBase() override {
        kv::platform::registry::SetMachineHiveAccess(kv::platform::registry::MachineHiveAccess::ReadWrite);
        folder.ConfigureLog(0);
        theDebugLog.ReloadForTesting();
    }

    // Log lines written so far, each without its date, time, process and thread.
    std::vector<std::u16string> LogLines() const {
        std::vector<std::u16string> lines;
        std::error_code ignored;
        if (!std::filesystem::exists(folder.LogPath(), ignored)) return lines;
        for (const auto& line : SplitLines(ReadLogText(folder.LogPath()))) lines.push_back(line);
        return lines;
    }
    // The lines that hold `text`.
    std::vector<std::u16string> LogLinesWith(const std::u16string& text) const {
        std::vector<std::u16string> found;
        for (const auto& line : LogLines())
            if (line.find(text) != std::u16string::npos) found.push_back(line);
        return found;
    }
    size_t LogLineCount() const { return LogLines().size(); }

    TestStateFolder folder;
};

}  // namespace kv::test
