#pragma once
// A state folder of its own for one test, with the log's registry values set in its machine hive,
// and helpers that read the log file back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/interface/kernel.h"
#include "tests/interface/registry.h"

namespace kv::test {

class TestStateFolder {
public:
    TestStateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvlog-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a temporary folder";
        m_dir = pattern;
        kv::platform::SetStateDirForTesting(m_dir.string());
        kv::platform::registry::Reset();
    }
    ~TestStateFolder() {
        kv::platform::registry::Reset();
        kv::platform::SetStateDirForTesting("");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    TestStateFolder(const TestStateFolder&) = delete;
    TestStateFolder& operator=(const TestStateFolder&) = delete;

    const std::filesystem::path& Dir() const { return m_dir; }
    std::filesystem::path LogPath() const { return m_dir / "kvclnt.log"; }

    // Writes a value under HKEY_LOCAL_MACHINE "SOFTWARE\Kelvane\Client".
    void SetValue(const char16_t* name, DWORD type, const void* data, DWORD bytes) const {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
        RegCloseKey(key);
    }
    void SetDword(const char16_t* name, DWORD value) const { SetValue(name, REG_DWORD, &value, sizeof(value)); }
    void SetString(const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) const {
        SetValue(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    // DebugLevel and DebugFile as an administrator sets them.
    void ConfigureLog(DWORD level) const { ConfigureLog(level, LogPath()); }
    void ConfigureLog(DWORD level, const std::filesystem::path& file) const {
        SetDword(u"DebugLevel", level);
        SetString(u"DebugFile", kv::text::FromUtf8(file.string()));
    }

private:
    std::filesystem::path m_dir;
};

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's UTF-16LE text after its byte-order mark (which must be there).
inline std::u16string ReadLogText(const std::filesystem::path& path) {
    const std::vector<unsigned char> bytes = ReadBytes(path);
    std::u16string text;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
        ADD_FAILURE() << "log file has no byte-order mark: " << path;
        return text;
    }
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

// Lines of the log text, each without its "\r\n".
inline std::vector<std::u16string> SplitLines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(u"\r\n", start);
        if (end == std::u16string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start != text.size())
        lines.push_back(text.substr(start));  // an unterminated tail is a fault the tests see
    return lines;
}

inline std::string Narrow(const std::u16string& text) { return kv::text::ToUtf8(text); }

}  // namespace kv::test
