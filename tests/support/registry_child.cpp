// The second process of the registry tests (tests/platform/RegistryProcessTest.cpp). Runs in the state folder
// given by KV_STATE_DIR.
//   registry_child set <HKLM|HKCU> <key> <name> <number>     writes a REG_DWORD; exit code 0 or the error (max 255)
//   registry_child expect <HKLM|HKCU> <key> <name> <number>  exit 0 when the REG_DWORD holds it, 1 when not, 2 when
//                                                            it cannot be read
//   registry_child write-loop <HKLM|HKCU> <key>              writes a 64 KiB "Blob" that repeats the low byte of the
//                                                            next counter, then "Counter", for ever (the test kills it)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

int ExitCodeOf(LSTATUS status) { return status == ERROR_SUCCESS ? 0 : (status > 255 ? 255 : static_cast<int>(status)); }

HKEY HiveOf(const char* name) { return std::strcmp(name, "HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

LSTATUS Open(const char* hive, const char* path, HKEY& key) {
    std::u16string subKey = kv::text::FromUtf8(path);
    return RegCreateKeyExW(HiveOf(hive), subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 100;
    const std::string command = argv[1];
    HKEY key = nullptr;
    if (command == "set" && argc == 6) {
        if (LSTATUS status = Open(argv[2], argv[3], key)) return ExitCodeOf(status);
        DWORD value = static_cast<DWORD>(std::stoul(argv[5]));
        std::u16string name = kv::text::FromUtf8(argv[4]);
        LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        RegCloseKey(key);
        return ExitCodeOf(status);
    }
    if (command == "expect" && argc == 6) {
        if (Open(argv[2], argv[3], key) != ERROR_SUCCESS) return 2;
        DWORD value = 0, type = 0, size = sizeof value;
        std::u16string name = kv::text::FromUtf8(argv[4]);
        LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_DWORD || size != 4) return 2;
        return value == static_cast<DWORD>(std::stoul(argv[5])) ? 0 : 1;
    }
    if (command == "write-loop") {
        if (LSTATUS status = Open(argv[2], argv[3], key)) return ExitCodeOf(status);
        // Goes on from the counter a killed predecessor left, so that "Blob" always belongs to "Counter" or to
        // the counter after it.
        DWORD counter = 0, size = sizeof counter;
        if (RegQueryValueExW(key, u"Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&counter), &size) != 0) counter = 0;
        std::vector<BYTE> blob(64 * 1024);
        for (++counter;; ++counter) {
            std::memset(blob.data(), static_cast<int>(counter & 0xFF), blob.size());
            if (RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) != 0) return 4;
            if (RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), 4) != 0) return 3;
        }
    }
    return 100;
}
