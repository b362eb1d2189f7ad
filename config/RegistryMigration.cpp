// Key-tree migrations into a new client key, and the key-tree copy they use. Nothing in the module
// calls the migrations; they are kept for the tools that move an older installation's settings.
#include <memory>
#include <vector>

#include "config/RegKeyEx.h"
#include "config/RegistryUpgrade.h"
#include "foundation/DebugLog.h"
#include "platform/errors.h"

namespace kv::config {

namespace {

constexpr DWORD kTreeNameChars = 260;
constexpr DWORD kTreeDataBytes = 260;
constexpr DWORD kMigratedPort = 4000;
constexpr const WCHAR* kNewClientKey = u"SOFTWARE\\Kelvane\\Client";

// Opens (creating when missing) subKey under parent into key with full access.
LONG CreateAndOpen(HKEY parent, LPCWSTR subKey, CRegKeyEx& key) {
    HKEY created = nullptr;
    LONG result = RegCreateKeyExW(parent, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    if (result != ERROR_SUCCESS) return result;
    RegCloseKey(created);
    return key.Open(parent, subKey, KEY_ALL_ACCESS);
}

BOOL CopyValues(HKEY source, HKEY destination) {
    for (DWORD index = 0;; ++index) {
        WCHAR name[kTreeNameChars + 1] = {};
        DWORD nameChars = kTreeNameChars + 1;
        DWORD type = 0;
        std::vector<BYTE> data(kTreeDataBytes);
        DWORD size = kTreeDataBytes;
        LONG result = RegEnumValueW(source, index, name, &nameChars, nullptr, &type, data.data(), &size);
        if (result == ERROR_NO_MORE_ITEMS) return TRUE;
        if (result == ERROR_MORE_DATA) {
            // Only the data can be larger here: a longer name is a failed read.
            nameChars = kTreeNameChars + 1;
            size = 0;
            result = RegEnumValueW(source, index, name, &nameChars, nullptr, &type, nullptr, &size);
            if (result != ERROR_SUCCESS) return FALSE;
            data.assign(size, 0);
            nameChars = kTreeNameChars + 1;
            result = RegEnumValueW(source, index, name, &nameChars, nullptr, &type, data.data(), &size);
        }
        if (result != ERROR_SUCCESS) return FALSE;
        if (RegSetValueExW(destination, name, 0, type, data.data(), size) != ERROR_SUCCESS) return FALSE;
    }
}

DWORD MigrateInto(HKEY root, const char16_t* hiveTag, const std::vector<const char16_t*>& sources) {
    const std::u16string tag = hiveTag;
    {
        CRegKeyEx existing;
        if (existing.Open(root, kNewClientKey, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            KV_LOG(4, u"..\\RegistryMigration:60 [CFullConfiguration::Migrate] ", u"%s",
                   tag + u":SOFTWARE\\Kelvane\\Client already exsits, do nothing");
            return 0;
        }
    }
    std::vector<std::unique_ptr<CRegKeyEx>> opened;
    for (const char16_t* source : sources) {
        auto key = std::make_unique<CRegKeyEx>();
        if (key->Open(root, source, KEY_READ) != ERROR_SUCCESS) {
            KV_LOG(4, u"..\\RegistryMigration:69 [CFullConfiguration::Migrate] ", u"%s",
                   tag + u":" + source + u" doesn't exsits");
            key.reset();
        }
        opened.push_back(std::move(key));
    }
    CRegKeyEx target;
    if (CreateAndOpen(root, kNewClientKey, target) != ERROR_SUCCESS) {
        KV_LOG(1, u"..\\RegistryMigration:77 [CFullConfiguration::Migrate] ", u"%s",
               u"Cannot create " + tag + u":SOFTWARE\\Kelvane\\Client");
        return ERROR_CREATE_FAILED;
    }
    KV_LOG(4, u"..\\RegistryMigration:81 [CFullConfiguration::Migrate] ", u"%s",
           u"Create " + tag + u":SOFTWARE\\Kelvane\\Client");
    // Copied in reverse order of opening, so the key opened first wins where both hold a value.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
        if (*it) CopyRegistryTree(**it, target);
    const DWORD port = kMigratedPort;
    RegSetValueExW(target, u"Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof(port));
    return 0;
}

}  // namespace

BOOL CopyRegistryTree(CRegKeyEx& source, CRegKeyEx& destination) {
    for (DWORD index = 0;; ++index) {
        WCHAR name[kTreeNameChars + 1] = {};
        DWORD nameChars = kTreeNameChars + 1;
        if (RegEnumKeyExW(source, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;  // no more subkeys, or any enumeration error: go on with the values
        CRegKeyEx sourceChild;
        if (sourceChild.Open(source, name, KEY_ALL_ACCESS) != ERROR_SUCCESS) return FALSE;
        CRegKeyEx destinationChild;
        if (CreateAndOpen(destination, name, destinationChild) != ERROR_SUCCESS) return FALSE;
        if (!CopyRegistryTree(sourceChild, destinationChild)) return FALSE;
    }
    return CopyValues(source, destination);
}

DWORD MigrateAppdataLowClientToHkcuBrivelConnector() {
    // Step order of the original migration: the AppDataLow key is opened first, the plain key second,
    // and the plain key's tree is copied before the AppDataLow tree.
    return MigrateInto(HKEY_CURRENT_USER, u"HKCU",
                       {u"Software\\AppDataLow\\Software\\Kelvane\\Client", u"Software\\Kelvane\\Client"});
}

DWORD MigrateClientToHklmBrivelConnectorForPS() {
    return MigrateInto(HKEY_LOCAL_MACHINE, u"HKLM", {u"Software\\Kelvane\\Client"});
}

}  // namespace kv::config
