/*
 * Reads and writes named values of one registry key under a chosen hive, turning numbers stored as
 * text into real numbers and supplying defaults where a value cannot be used. Initialize picks the
 * hive through SetRoot, probes and creates the key path, and leaves the Client key open in m_key;
 * the value methods work on that handle, so it has to run first. OpenHeld and CloseHeld are the
 * only places that change m_key, which keeps opening and closing paired.
 */
#include "foundation/MyReg.h"

#include <climits>
#include <cstdint>

#include "foundation/DebugLog.h"
#include "foundation/MessageBoxService.h"
#include "platform/errors.h"
#include "platform/msgbox.h"

namespace {

constexpr const WCHAR* kKelvanePath = u"SOFTWARE\\Kelvane";
constexpr const WCHAR* kClientPath = u"SOFTWARE\\Kelvane\\Client";
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;  // 0x2001F
constexpr DWORD kNumberTextBytes = 40;               // 19 characters and the terminator

bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// wcstol where long has 32 bits: leading blanks, a sign, decimal digits up to the first other
// character; 0 without digits; out of range saturates at LONG_MIN / LONG_MAX.
std::int32_t ParseDecimal32(const WCHAR* text) {
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') {
        negative = *text == u'-';
        ++text;
    }
    // The magnitude is capped at 2147483648 after each digit, one above INT32_MAX, so the 64-bit
    // product cannot overflow however many digits follow, and the lowest negative number is still
    // reached. "3000000000" is capped and returns 2147483647; "-3000000000" returns -2147483648.
    std::int64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1) value = static_cast<std::int64_t>(INT32_MAX) + 1;
    }
    if (negative) return value > INT32_MAX ? INT32_MIN : static_cast<std::int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

}  // namespace

CMyRegistry::~CMyRegistry() {
    CloseHeld();
    if (OwnsRoot()) RegCloseKey(m_root);
}

bool CMyRegistry::OwnsRoot() const {
    return m_root != nullptr && m_root != HKEY_LOCAL_MACHINE && m_root != HKEY_CURRENT_USER;
}

LONG CMyRegistry::OpenHeld(LPCWSTR subKey, REGSAM access) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExW(m_root, subKey, 0, access, &opened);
    if (result != ERROR_SUCCESS) return result;
    CloseHeld();
    m_key = opened;
    return ERROR_SUCCESS;
}

void CMyRegistry::CloseHeld() {
    if (m_key != nullptr) RegCloseKey(m_key);
    m_key = nullptr;
    m_viewFlags = 0;
}

// Switches the hive only: a key already held stays open and keeps serving reads and writes until
// OpenHeld or CloseHeld replaces it. An unknown selector sets m_failed.
BOOL CMyRegistry::SetRoot(int rootSelector) {
    if (OwnsRoot()) {
        RegCloseKey(m_root);
        m_root = nullptr;
    }
    switch (rootSelector) {
    case kMachine:
        m_root = HKEY_LOCAL_MACHINE;
        return TRUE;
    case kUser:
        m_root = HKEY_CURRENT_USER;
        return TRUE;
    default:
        m_failed = 1;
        return FALSE;
    }
}

LONG CMyRegistry::Initialize(int rootSelector) {
    if (!SetRoot(rootSelector)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);

    // This open is only a probe. Read-write access is refused for a missing key and also for one
    // the user may not write, so this branch covers existing read-only keys too. Under the machine
    // hive the CreateKey calls return at once and change nothing.
    if (OpenHeld(kKelvanePath, kReadWrite) != ERROR_SUCCESS) {
        KV_LOG(4, u"..\\MyReg:86 [CMyRegistry::Initialize] ", u"key does not exist");
        CreateKey(kKelvanePath, TRUE);
        CreateKey(kClientPath, TRUE);
    } else {
        CloseHeld();
        CreateKey(kKelvanePath, FALSE);
        if (OpenHeld(kClientPath, kReadWrite) != ERROR_SUCCESS) {
            CreateKey(kClientPath, TRUE);
        } else {
            CloseHeld();
            CreateKey(kClientPath, FALSE);
        }
    }

    // m_writable records which of the two opens succeeded. Falling back to KEY_READ keeps the
    // settings readable where writing is denied; the returned error is that of the second open.
    if (OpenHeld(kClientPath, kReadWrite) == ERROR_SUCCESS) {
        m_writable = 1;
        return ERROR_SUCCESS;
    }
    const LONG result = OpenHeld(kClientPath, KEY_READ);
    if (result == ERROR_SUCCESS) {
        m_writable = 0;
        return ERROR_SUCCESS;
    }
    m_failed = 1;
    return result;
}

void CMyRegistry::CreateKey(LPCWSTR path, BOOL create) {
    KV_LOG(4, u"..\\MyReg:114 [CMyRegistry::CreateKey] ", u"CMyRegistry::CreateKey");
    if (path == nullptr || m_root == HKEY_LOCAL_MACHINE) return;
    HKEY key = nullptr;
    LONG result;
    if (create) {
        WCHAR emptyClass[] = u"";
        result = RegCreateKeyExW(m_root, path, 0, emptyClass, 0, kReadWrite, nullptr, &key, nullptr);
    } else {
        result = RegOpenKeyExW(m_root, path, 0, kReadWrite, &key);
    }
    // The status is not passed on; Initialize learns from its own final opens whether the key is
    // usable.
    if (result == ERROR_SUCCESS) RegCloseKey(key);
}

BOOL CMyRegistry::IsOpen() { return m_key != nullptr ? TRUE : FALSE; }

BOOL CMyRegistry::ValueExists(LPCWSTR name) {
    if (m_key == nullptr) return FALSE;
    DWORD size = 0;
    // Without a data buffer the query asks for the size alone, so a value of any type or length
    // counts as present.
    const LONG result = RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, &size);
    return (result == ERROR_SUCCESS || result == static_cast<LONG>(ERROR_MORE_DATA)) ? TRUE : FALSE;
}

DWORD CMyRegistry::GetProfileInt(LPCWSTR name, DWORD defaultValue) {
    if (m_key == nullptr) return defaultValue;

    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof(number);
    // Probes with four bytes. A longer text does not fit, but ERROR_MORE_DATA still delivers the
    // type, which picks the branch below. "5" with its terminator takes 4 bytes and succeeds; "12"
    // takes 6 and does not, yet both go on to the second query.
    LONG result = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size);
    if (result != ERROR_SUCCESS && result != static_cast<LONG>(ERROR_MORE_DATA)) return defaultValue;

    if (type == REG_DWORD) return (result == ERROR_SUCCESS && size == sizeof(number)) ? number : defaultValue;
    if (type != REG_SZ) return defaultValue;

    WCHAR text[kNumberTextBytes / sizeof(WCHAR)] = {};
    size = kNumberTextBytes;
    result = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    if (result != ERROR_SUCCESS) return defaultValue;  // also a text of 20 characters or more
    // Type and size are checked again because the value can change between the two queries, and
    // the registry does not enforce an even byte count or a terminator for texts. Empty data
    // passes: the zeroed buffer then parses as 0.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || (size % sizeof(WCHAR)) != 0) return defaultValue;
    const DWORD chars = size / sizeof(WCHAR);
    if (chars != 0) {
        bool terminated = false;
        for (DWORD i = 0; i < chars && !terminated; ++i) terminated = text[i] == u'\0';
        if (!terminated) return defaultValue;
    }
    // A negative text wraps: "-1" is stored and returned as 0xFFFFFFFF, so a caller that wants a
    // signed number has to cast it back.
    const DWORD converted = static_cast<DWORD>(ParseDecimal32(text));
    // Writing the number replaces the text in one step, whatever its type; deleting the text first
    // would lose the setting whenever the write then fails (a read-only key, a full hive).
    if (RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&converted), sizeof(converted)) !=
        ERROR_SUCCESS)
        return defaultValue;
    return converted;
}

BOOL CMyRegistry::WriteProfileInt(LPCWSTR name, DWORD value) {
    if (m_key == nullptr) return FALSE;
    const auto* data = reinterpret_cast<const BYTE*>(&value);
    if (RegSetValueExW(m_key, name, 0, REG_DWORD, data, sizeof(value)) == ERROR_SUCCESS) return TRUE;
    // A value of another type can block the write: remove it and write once more.
    if (RegDeleteValueW(m_key, name) != ERROR_SUCCESS) return FALSE;
    return RegSetValueExW(m_key, name, 0, REG_DWORD, data, sizeof(value)) == ERROR_SUCCESS ? TRUE : FALSE;
}

// Tries the value as a single text first, then as REG_MULTI_SZ, and otherwise falls back to
// defaultText. Without a name or a held key the result is 0 and the default is not used.
DWORD CMyRegistry::GetProfileString(LPCWSTR name, LPCWSTR defaultText, LPWSTR buffer, DWORD size) {
    if (buffer != nullptr && size != 0) buffer[0] = u'\0';
    if (name == nullptr) {
        KVMessageBox(u"Error: Enum not handled in GetProfileString!", MB_OK);
        return 0;
    }
    if (m_key == nullptr) return 0;

    // Capacity in bytes; a buffer beyond what a DWORD byte count can say is used up to that count.
    const DWORD capacity = size > 0x7FFFFFFFu ? 0xFFFFFFFEu : size * sizeof(WCHAR);
    LPBYTE data = reinterpret_cast<LPBYTE>(buffer);
    DWORD type = REG_NONE;
    DWORD bytes = capacity;
    LONG result = RegQueryValueExW(m_key, name, nullptr, &type, data, &bytes);
    DWORD error = ERROR_SUCCESS;
    bool readAgain = false;
    if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        const DWORD chars = bytes / sizeof(WCHAR);
        if (buffer == nullptr) return chars;
        if (chars == 0) return 0;
        if (buffer[chars - 1] == u'\0') return chars;
        // A text stored without its terminator is not handed out unterminated.
        if (size >= 2) {
            readAgain = true;
        } else {
            error = ERROR_INSUFFICIENT_BUFFER;
        }
    } else if (result == ERROR_SUCCESS || result == static_cast<LONG>(ERROR_INVALID_DATA)) {
        if (buffer == nullptr || size >= 2) {
            readAgain = true;
        } else {
            error = ERROR_INSUFFICIENT_BUFFER;
        }
    } else {
        error = static_cast<DWORD>(result);
    }

    if (readAgain) {
        bytes = capacity;
        result = RegQueryValueExW(m_key, name, nullptr, &type, data, &bytes);
        if (result == ERROR_SUCCESS && type == REG_MULTI_SZ) {
            const DWORD chars = bytes / sizeof(WCHAR);
            if (buffer == nullptr) return chars;
            // A lone terminator is an empty list. Otherwise the data must end in two terminators,
            // one for the last string and one for the list.
            if ((chars == 1 && buffer[0] == u'\0') ||
                (chars >= 2 && buffer[chars - 1] == u'\0' && buffer[chars - 2] == u'\0'))
                return chars;
            error = ERROR_INVALID_DATA;
        } else {
            error = result == ERROR_SUCCESS ? ERROR_INVALID_DATA : static_cast<DWORD>(result);
        }
    }

    // A buffer that is too small is not answered with the default. A 16-byte text read into 4
    // characters returns 8, and a result above size tells the caller how much to allocate.
    if (error == ERROR_MORE_DATA) {
        DWORD needed = 0;
        RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, &needed);
        return needed / sizeof(WCHAR);
    }
    if (buffer == nullptr || size == 0) return 0;
    // With size 4 the default "Printer" is cut to "Pri" plus the terminator and the result is 4. A
    // null default leaves an empty text and returns 1.
    DWORD copied = 0;
    if (defaultText != nullptr)
        for (; copied + 1 < size && defaultText[copied] != u'\0'; ++copied) buffer[copied] = defaultText[copied];
    buffer[copied] = u'\0';
    return copied + 1;
}

BOOL CMyRegistry::WriteProfileString(LPCWSTR name, LPCWSTR text) {
    if (m_key == nullptr) return FALSE;
    if (text == nullptr) return DeleteValue(name);
    std::size_t length = 0;
    while (text[length] != u'\0') ++length;
    // The byte count includes the terminator, which the registry does not add itself: "abc" is
    // written as 8 bytes.
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((length + 1) * sizeof(WCHAR))) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

BOOL CMyRegistry::DeleteValue(LPCWSTR name) {
    if (m_key == nullptr) return FALSE;
    return RegDeleteValueW(m_key, name) == ERROR_SUCCESS ? TRUE : FALSE;
}

// Needs a held key, as m_key is passed on unchecked. Indexes start at 0 and shift when values are
// added or deleted, so the key should not be changed during an enumeration.
LONG CMyRegistry::EnumValue(DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD type, LPBYTE data,
                            LPDWORD dataSize) {
    return RegEnumValueW(m_key, index, name, nameLength, nullptr, type, data, dataSize);
}

LONG CMyRegistry::SetValue(LPCWSTR name, DWORD type, const BYTE* data, DWORD size) {
    return RegSetValueExW(m_key, name, 0, type, data, size);
}
