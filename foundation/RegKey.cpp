/*
 * Opens a registry key below a stored parent and path, then lists its subkeys, arms change events
 * or deletes values through the handle it holds. Open comes first: the other operations return
 * FALSE until it has succeeded. Windows error codes reach the log at most, so a caller sees just
 * FALSE and cannot read the reason from the object.
 */
#include "foundation/RegKey.h"

#include <new>

#include "foundation/DebugLog.h"
#include "platform/errors.h"

namespace {
// A registry key name has at most 255 characters; one more holds the terminator.
constexpr DWORD kSubkeyNameChars = 256;
}

CKvRegKey::CKvRegKey(HKEY parent, LPCWSTR path) : m_parent(parent), m_path(path != nullptr ? path : u"") {}

// Takes the parent's raw handle as it is now: null if that key is closed, and dangling if its last
// holder closes it before Open runs here.
CKvRegKey::CKvRegKey(const CKvRegKey& parentKey, LPCWSTR path)
    : m_parent(parentKey.GetHandle()), m_path(path != nullptr ? path : u"") {}

BOOL CKvRegKey::Open(BOOL create, REGSAM access, HKEY parent, LPCWSTR path) {
    m_key.Release();
    // Overrides are kept even when this attempt fails, so a later Open without them uses the new
    // parent and path.
    if (parent != nullptr) m_parent = parent;
    if (path != nullptr) m_path = path;

    HKEY opened = nullptr;
    LONG result;
    if (create) {
        result = RegCreateKeyExW(m_parent, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                 &opened, nullptr);
    } else {
        result = RegOpenKeyExW(m_parent, m_path.c_str(), 0, access, &opened);
    }
    if (result != ERROR_SUCCESS) {
        // A missing key is an expected answer (a printer without per-user settings, say).
        KV_LOG(4, u"..\\RegKey:32 [CKvRegKey::Open] ", u"RegOpenKeyEx/RegCreateKeyEx %s failed with error %d.", m_path,
               result);
        return FALSE;
    }
    m_key = opened;
    m_access = access;
    return TRUE;
}

BOOL CKvRegKey::EnumKey(DWORD index, CKvRegKey& subkey, REGSAM access) {
    if (!IsOpen()) return FALSE;
    WCHAR* name = new (std::nothrow) WCHAR[kSubkeyNameChars]();
    if (name == nullptr) {
        KV_LOG(1, u"..\\RegKey:45 [CKvRegKey::EnumKey] ", u"Allocation of %u characters failed.", kSubkeyNameChars);
        return FALSE;
    }
    DWORD chars = kSubkeyNameChars;
    const LONG result = RegEnumKeyExW(GetHandle(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    BOOL opened = FALSE;
    if (result == ERROR_SUCCESS) {
        // This key's handle becomes the parent stored in subkey. Pass a different object: Open
        // releases the key of its target before it uses the parent.
        opened = subkey.Open(FALSE, access, GetHandle(), name);
    } else if (result != static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
        KV_LOG(1, u"..\\RegKey:54 [CKvRegKey::EnumKey] ", u"RegEnumKeyEx failed with error %d.", result);
    }
    delete[] name;
    return opened;
}

BOOL CKvRegKey::NotifyChanges(BOOL watchSubtree, DWORD filter, HANDLE event) {
    if (!IsOpen() || event == nullptr) return FALSE;
    // The last TRUE asks for asynchronous reporting: the call returns at once and the event is
    // signalled later.
    const LONG result = RegNotifyChangeKeyValue(GetHandle(), watchSubtree, filter, event, TRUE);
    if (result != ERROR_SUCCESS) {
        KV_LOG(1, u"..\\RegKey:64 [CKvRegKey::NotifyChanges] ", u"RegNotifyChangeKeyValue failed with error %d.",
               result);
        return FALSE;
    }
    return TRUE;
}

BOOL CKvRegKey::DeleteValue(LPCWSTR name) {
    if (!IsOpen()) return FALSE;
    const LONG result = RegDeleteValueW(GetHandle(), (name != nullptr && name[0] != u'\0') ? name : nullptr);
    if (result != ERROR_SUCCESS) {
        KV_LOG(1, u"..\\RegKey:75 [CKvRegKey::DeleteValue] ", u"RegDeleteValue failed with error %d.", result);
        return FALSE;
    }
    return TRUE;
}
