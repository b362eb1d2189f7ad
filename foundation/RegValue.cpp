#include "foundation/RegValue.h"

#include <cstring>

#include "foundation/DebugLog.h"
#include "platform/errors.h"

namespace {

// Zero bytes kept behind the data: two UTF-16 terminators, so that a REG_SZ or REG_MULTI_SZ stored
// without its own terminators still ends inside the buffer.
constexpr DWORD kTerminatorRoom = 2 * sizeof(WCHAR);
constexpr DWORD kFirstEnumDataSize = 256;
constexpr DWORD kValueNameChars = 16384;  // the registry's longest value name and its terminator

}  // namespace

CKvRegValue::CKvRegValue(HKEY key, LPCWSTR name) : m_name(name != nullptr ? name : u""), m_key(key) {}

void CKvRegValue::Clear() {
    m_data.Free();
    m_dataSize = 0;
    m_type = REG_NONE;
}

// Room for `size` bytes of data, zeroed, with the terminator room behind them.
BOOL CKvRegValue::AllocateData(DWORD size) {
    if (size > 0xFFFFFFFFu - kTerminatorRoom) return FALSE;
    return m_data.Allocate(size + kTerminatorRoom);
}

BOOL CKvRegValue::Load() {
    if (m_key == nullptr) return FALSE;
    Clear();

    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG result = RegQueryValueExW(m_key, NameOrNull(), nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS && result != static_cast<LONG>(ERROR_MORE_DATA)) {
        Clear();
        if (result != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            KV_LOG(1, u"..\\RegValue:42 [CKvRegValue::Load] ", u"RegQueryValueEx failed with error %d.", result);
        return FALSE;
    }
    m_type = type;
    if (size == 0) return TRUE;

    if (!AllocateData(size)) {
        Clear();
        KV_LOG(1, u"..\\RegValue:50 [CKvRegValue::Load] ", u"Allocation of %u bytes failed.", size);
        return FALSE;
    }
    DWORD read = size;
    result = RegQueryValueExW(m_key, NameOrNull(), nullptr, &type, m_data.Get(), &read);
    if (result != ERROR_SUCCESS) {
        // Also a value that grew since its size was asked (ERROR_MORE_DATA).
        Clear();
        if (result != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            KV_LOG(1, u"..\\RegValue:59 [CKvRegValue::Load] ", u"RegQueryValueEx failed with error %d.", result);
        return FALSE;
    }
    m_type = type;
    m_dataSize = read;
    return TRUE;
}

BOOL CKvRegValue::EnumValue(DWORD index) {
    if (m_key == nullptr) return FALSE;
    Clear();
    m_name.clear();
    std::u16string name;
    name.reserve(kValueNameChars);

    DWORD room = kFirstEnumDataSize;
    if (!AllocateData(room)) {
        Clear();
        KV_LOG(1, u"..\\RegValue:77 [CKvRegValue::EnumValue] ", u"Allocation of %u bytes failed.", room);
        return FALSE;
    }
    for (;;) {
        name.assign(kValueNameChars, u'\0');
        std::memset(m_data.Get(), 0, m_data.GetCapacity());
        DWORD nameChars = kValueNameChars - 1;
        DWORD type = REG_NONE;
        DWORD size = room;
        const LONG result = RegEnumValueW(m_key, index, name.data(), &nameChars, nullptr, &type, m_data.Get(), &size);
        if (result == static_cast<LONG>(ERROR_MORE_DATA)) {
            // The registry reports the size the data needs. One that is not larger than the room
            // already given cannot be met by growing, so it ends the call instead of looping.
            if (size == 0 || size <= room || !AllocateData(size)) {
                Clear();
                KV_LOG(1, u"..\\RegValue:92 [CKvRegValue::EnumValue] ", u"Allocation of %u bytes failed.", size);
                return FALSE;
            }
            room = size;
            continue;
        }
        if (result != ERROR_SUCCESS) {
            m_name.assign(name.c_str());
            Clear();
            return FALSE;
        }
        if (size > room) size = room;
        m_name.assign(name.data(), nameChars < kValueNameChars ? nameChars : kValueNameChars - 1);
        m_type = type;
        m_dataSize = size;
        return TRUE;
    }
}

BOOL CKvRegValue::Save(const void* data, DWORD size, DWORD type) {
    if (m_key == nullptr) return FALSE;
    m_data.Free();
    m_dataSize = 0;
    m_type = type;

    const DWORD count = data != nullptr ? size : 0;
    if (count != 0) {
        if (!AllocateData(count)) {
            Clear();
            KV_LOG(1, u"..\\RegValue:121 [CKvRegValue::Save] ", u"Allocation of %u bytes failed.", count);
            return FALSE;
        }
        std::memcpy(m_data.Get(), data, count);
    }
    const LONG result = RegSetValueExW(m_key, NameOrNull(), 0, type, count != 0 ? m_data.Get() : nullptr, count);
    if (result != ERROR_SUCCESS) {
        Clear();
        KV_LOG(1, u"..\\RegValue:129 [CKvRegValue::Save] ", u"RegSetValue failed with error %u.",
               static_cast<DWORD>(result));
        return FALSE;
    }
    m_dataSize = count;
    return TRUE;
}

BOOL CKvRegValue::SaveDword(DWORD value) { return Save(&value, sizeof(value), REG_DWORD); }

BOOL CKvRegValue::SaveString(LPCWSTR text) {
    if (text == nullptr) return Save(nullptr, 0, REG_SZ);
    std::size_t length = 0;
    while (text[length] != u'\0') ++length;
    return Save(text, static_cast<DWORD>((length + 1) * sizeof(WCHAR)), REG_SZ);
}

DWORD CKvRegValue::GetDword() const {
    // A REG_DWORD stored with fewer bytes is not a number; reading four would take bytes it lacks.
    if (m_dataSize < sizeof(DWORD) || m_type != REG_DWORD) return 0;
    DWORD value = 0;
    std::memcpy(&value, m_data.Get(), sizeof(value));
    return value;
}

const WCHAR* CKvRegValue::GetString() const {
    if (m_dataSize == 0 || (m_type != REG_SZ && m_type != REG_MULTI_SZ)) return nullptr;
    return reinterpret_cast<const WCHAR*>(m_data.Get());
}
