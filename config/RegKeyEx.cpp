#include "config/RegKeyEx.h"

#include <new>

#include "foundation/DebugLog.h"
#include "platform/errors.h"

namespace {

constexpr DWORD kEnumNameChars = 260;  // the key and value name room of an enumeration step

// Text of a string value read into `buffer`, whose first `bytes` bytes are the stored data. Looks at
// nothing behind the data, so a text stored without its terminator ends where its data ends.
std::u16string TextFromData(const std::u16string& buffer, DWORD bytes, DWORD type) {
    std::size_t chars = bytes / sizeof(WCHAR);
    if (chars > buffer.size()) chars = buffer.size();
    std::u16string text(buffer.data(), chars);
    if (type != REG_MULTI_SZ) {
        const std::size_t end = text.find(u'\0');
        if (end != std::u16string::npos) text.resize(end);
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CRegKeyExPolicy

CRegKeyExPolicy::~CRegKeyExPolicy() { Close(); }

LONG CRegKeyExPolicy::Open(HKEY root, LPCWSTR subKey, REGSAM access) {
    m_nIndex = -1;
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(root, subKey, 0, access, &key);
    if (result != ERROR_SUCCESS) return result;
    try {
        m_keys.push_back(key);
    } catch (const std::bad_alloc&) {
        RegCloseKey(key);
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ERROR_SUCCESS;
}

LONG CRegKeyExPolicy::Close() {
    LONG result = ERROR_SUCCESS;
    for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it) result |= RegCloseKey(*it);
    m_keys.clear();
    m_enumKey = nullptr;
    m_nIndex = -1;
    return result;
}

LONG CRegKeyExPolicy::EnumAt(HKEY key, DWORD position, std::u16string& name, DWORD* type, bool values) {
    WCHAR buffer[kEnumNameChars] = {};
    DWORD chars = kEnumNameChars;
    const LONG result = values ? RegEnumValueW(key, position, buffer, &chars, nullptr, type, nullptr, nullptr)
                               : RegEnumKeyExW(key, position, buffer, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) {
        name.assign(buffer, chars < kEnumNameChars ? chars : kEnumNameChars - 1);
    } else {
        name.clear();
    }
    return result;
}

LONG CRegKeyExPolicy::EnumFirst(DWORD& index, std::u16string& name, DWORD* type, bool values) {
    m_nIndex = -1;
    m_enumKey = nullptr;
    name.clear();
    if (m_keys.empty()) return static_cast<LONG>(ERROR_INVALID_FUNCTION);
    LONG result = ERROR_SUCCESS;
    for (HKEY key : m_keys) {
        ++m_nIndex;
        result = EnumAt(key, 0, name, type, values);
        // A key that can be enumerated is chosen even when it is empty: the enumeration lists one
        // key, never a merge of them.
        if (result == ERROR_SUCCESS || result == static_cast<LONG>(ERROR_NO_MORE_ITEMS) ||
            result == static_cast<LONG>(ERROR_MORE_DATA)) {
            m_enumKey = key;
            index = 1;
            return result;
        }
    }
    return result;
}

LONG CRegKeyExPolicy::EnumKey(DWORD& index, std::u16string& name) {
    if (index == 0) return EnumFirst(index, name, nullptr, false);
    if (m_enumKey == nullptr) {
        name.clear();
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    const LONG result = EnumAt(m_enumKey, index, name, nullptr, false);
    ++index;
    return result;
}

LONG CRegKeyExPolicy::EnumValue(DWORD& index, std::u16string& name, DWORD* type) {
    if (index == 0) return EnumFirst(index, name, type, true);
    if (m_enumKey == nullptr) {
        name.clear();
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    const LONG result = EnumAt(m_enumKey, index, name, type, true);
    ++index;
    return result;
}

BOOL CRegKeyExPolicy::ValueExists(LPCWSTR valueName, DWORD* type) {
    m_nIndex = -1;
    if (m_keys.empty()) return FALSE;
    LONG result = ERROR_SUCCESS;
    for (HKEY key : m_keys) {
        ++m_nIndex;
        DWORD foundType = REG_NONE;
        result = RegQueryValueExW(key, valueName, nullptr, &foundType, nullptr, nullptr);
        if (result == ERROR_SUCCESS && type != nullptr) *type = foundType;
        if (result != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) break;
    }
    return result == ERROR_SUCCESS ? TRUE : FALSE;
}

LONG CRegKeyExPolicy::QueryValue(LPCWSTR valueName, void* data, DWORD& size) {
    m_nIndex = -1;
    if (m_keys.empty()) return static_cast<LONG>(ERROR_INVALID_FUNCTION);
    const DWORD bufferSize = size;
    LONG result = ERROR_SUCCESS;
    for (HKEY key : m_keys) {
        ++m_nIndex;
        size = bufferSize;  // every key is asked with the caller's whole buffer
        result = RegQueryValueExW(key, valueName, nullptr, nullptr, static_cast<LPBYTE>(data), &size);
        if (result != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) break;
    }
    return result;
}

LONG CRegKeyExPolicy::QueryStringValue(LPCWSTR valueName, std::u16string& text) {
    m_nIndex = -1;
    text.clear();
    if (m_keys.empty()) return static_cast<LONG>(ERROR_INVALID_FUNCTION);
    LONG result = ERROR_SUCCESS;
    for (HKEY key : m_keys) {
        ++m_nIndex;
        DWORD type = REG_NONE;
        DWORD size = 0;
        result = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
        if (result == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) continue;
        if (result != ERROR_SUCCESS) return result;
        if (size == 0 || (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ))
            return static_cast<LONG>(ERROR_BAD_FORMAT);
        // Room for 128 more bytes than reported, so a value that grew a little still fits.
        std::u16string buffer;
        try {
            buffer.assign((static_cast<std::size_t>(size) + 128 + 1) / sizeof(WCHAR), u'\0');
        } catch (const std::bad_alloc&) {
            return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
        }
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
        result = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
        if (result != ERROR_SUCCESS) return result;
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return static_cast<LONG>(ERROR_BAD_FORMAT);
        text = TextFromData(buffer, bytes, type);
        return ERROR_SUCCESS;
    }
    return result;
}

LONG CRegKeyExPolicy::QueryDWORDValue(LPCWSTR valueName, DWORD& value) {
    m_nIndex = -1;
    if (m_keys.empty()) return static_cast<LONG>(ERROR_INVALID_FUNCTION);
    LONG result = ERROR_SUCCESS;
    for (HKEY key : m_keys) {
        ++m_nIndex;
        DWORD type = REG_NONE;
        DWORD data = 0;
        DWORD size = sizeof(data);
        result = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
        if (result != ERROR_SUCCESS) continue;  // also ERROR_MORE_DATA: a longer value is no DWORD
        // The answering key decides: a value of another type, or a DWORD stored short, is not taken
        // from a later key either.
        if (type != REG_DWORD || size != sizeof(data)) return static_cast<LONG>(ERROR_BAD_FORMAT);
        value = data;
        return ERROR_SUCCESS;
    }
    return result;
}

BOOL CRegKeyExPolicy::IsEmpty() const { return m_keys.empty() ? TRUE : FALSE; }

LONG CRegKeyExPolicy::SetValue(LPCWSTR valueName, const void* data, DWORD size, DWORD type) {
    m_nIndex = -1;
    if (m_keys.empty()) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    LONG result = ERROR_SUCCESS;
    for (HKEY key : m_keys) {
        ++m_nIndex;
        result = RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), size);
        if (result == ERROR_SUCCESS) break;
    }
    return result;
}

LONG CRegKeyExPolicy::SetStringValue(LPCWSTR valueName, LPCWSTR text) {
    static const WCHAR empty[] = u"";
    if (text == nullptr) text = empty;
    std::size_t length = 0;
    while (text[length] != u'\0') ++length;
    return SetValue(valueName, text, static_cast<DWORD>((length + 1) * sizeof(WCHAR)), REG_SZ);
}

// ---------------------------------------------------------------------------------------------
// CRegKeyEx

CRegKeyEx::~CRegKeyEx() {
    Close();
    m_name.clear();
}

LONG CRegKeyEx::Close() {
    LONG result = ERROR_SUCCESS;
    if (m_key != nullptr) result = RegCloseKey(m_key);
    m_key = nullptr;
    return result;
}

LONG CRegKeyEx::Open(HKEY root, LPCWSTR subKey, REGSAM access) {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(root, subKey, 0, access, &key);
    if (result != ERROR_SUCCESS) {
        KV_LOG(4, u"..\\RegKeyEx:231 [CRegKeyEx::Open] ", u"CRegKeyEx::Open(%x, %s, err: %d)",
               static_cast<unsigned>(reinterpret_cast<UINT_PTR>(root)), subKey, result);
        return result;
    }
    Close();
    m_key = key;
    m_name = GetKeyName(root);
    if (subKey != nullptr) m_name += subKey;
    KV_LOG(4, u"..\\RegKeyEx:239 [CRegKeyEx::Open] ", u"CRegKeyEx::Open(%s)", m_name);
    return ERROR_SUCCESS;
}

std::u16string CRegKeyEx::GetKeyName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT\\";
    if (root == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER\\";
    if (root == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE\\";
    if (root == HKEY_USERS) return u"HKEY_USERS\\";
    KV_LOG(4, u"..\\RegKeyEx:248 [CRegKeyEx::GetKeyName] ", u"GetKeyName from: 0x%x not found",
           static_cast<unsigned>(reinterpret_cast<UINT_PTR>(root)));
    return {};
}
