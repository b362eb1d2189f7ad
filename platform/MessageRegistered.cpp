// Registered window messages: one number per name for every process of the state folder, kept in
// <StateDir>/windows/messages ("<number in hex> <name as hex of UTF-8>" per line).
#include <map>
#include <mutex>
#include <sstream>

#include "platform/WindowInternal.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxNameChars = 255;              // as Windows' atom names
constexpr size_t kMaxTableBytes = 4 * 1024 * 1024;  // a larger table is taken as unreadable
constexpr UINT kFirstNumber = 0xC000;
constexpr UINT kLastNumber = 0xFFFF;

// Numbers already known to this process, per windows folder and upper-cased name; a number never changes once
// given, so the cache needs no invalidation. g_cacheLock guards g_cache.
std::mutex g_cacheLock;
std::map<std::string, std::map<std::u16string, UINT>>& Cache() {
    static auto* cache = new std::map<std::string, std::map<std::u16string, UINT>>;
    return *cache;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) {
    using namespace kv::platform::detail;
    const size_t length = kv::text::Length(name);
    if (length == 0 || length > kMaxNameChars) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string key = kv::text::ToUpper(std::u16string_view(name, length));
    const std::string dir = CurrentWindowsDir();
    {
        std::lock_guard<std::mutex> lock(g_cacheLock);
        auto& known = Cache()[dir];
        auto it = known.find(key);
        if (it != known.end()) return it->second;
    }

    UINT number = 0;
    DWORD error = ERROR_SUCCESS;
    const bool locked = WithWindowStateLock(dir, [&] {
        const std::string path = dir + "/messages";
        std::string content;
        if (!ReadStateFile(path, kMaxTableBytes, &content)) {
            error = ERROR_REGISTRY_CORRUPT;
            return;
        }
        UINT highest = kFirstNumber - 1;
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string numberText, nameHex;
            if (!(fields >> numberText >> nameHex)) continue;
            char* end = nullptr;
            const unsigned long value = std::strtoul(numberText.c_str(), &end, 16);
            std::u16string entry;
            if (*end != 0 || value < kFirstNumber || value > kLastNumber || !FromHex(nameHex, &entry)) continue;
            highest = std::max<UINT>(highest, static_cast<UINT>(value));
            if (kv::text::EqualsNoCase(entry, key)) {
                number = static_cast<UINT>(value);
                return;
            }
        }
        if (highest >= kLastNumber) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            return;
        }
        std::ostringstream entryLine;
        entryLine << std::hex << (highest + 1) << ' ' << ToHex(std::u16string(name, length)) << '\n';
        if (!content.empty() && content.back() != '\n') content.push_back('\n');
        if (!WriteStateFile(path, content + entryLine.str())) {
            error = ERROR_CANTWRITE;
            return;
        }
        number = highest + 1;
    });
    if (!locked) error = ERROR_ACCESS_DENIED;
    if (number == 0) {
        SetLastError(error);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_cacheLock);
    Cache()[dir][key] = number;
    return number;
}
