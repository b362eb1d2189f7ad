#pragma once
// One open registry key with the parent and path it was opened from, so that it can be reopened,
// enumerated and watched. Copies share the handle; the last holder closes it. Not locked: an
// object belongs to one thread at a time.
#include <string>

#include "foundation/WinHandle.h"
#include "platform/registry.h"
#include "platform/types.h"

class CKvRegKey {
public:
    // parent: a predefined root or another open key (not owned). A null path is an empty path.
    CKvRegKey(HKEY parent, LPCWSTR path);
    CKvRegKey(const CKvRegKey& parentKey, LPCWSTR path);
    CKvRegKey(const CKvRegKey&) = default;
    CKvRegKey& operator=(const CKvRegKey&) = default;
    virtual ~CKvRegKey() = default;

    // Releases the key held, then opens (or, with create, opens or creates) the path under the
    // parent. A null parent or path keeps the stored one. A failure is logged at level 4 and
    // leaves the key closed.
    BOOL Open(BOOL create, REGSAM access, HKEY parent = nullptr, LPCWSTR path = nullptr);
    // Opens subkey number `index` of this key into `subkey`. FALSE without a line at the end of
    // the list. Subkey names are read into 256 characters (a longer one fails with ERROR_MORE_DATA).
    BOOL EnumKey(DWORD index, CKvRegKey& subkey, REGSAM access);
    // Arms a one-shot notification: the event is signalled once on the next matching change and
    // the caller re-arms it after each signal.
    BOOL NotifyChanges(BOOL watchSubtree, DWORD filter, HANDLE event);
    // An empty or null name is the key's default value.
    BOOL DeleteValue(LPCWSTR name);

    BOOL IsOpen() const { return m_key.IsValid() ? TRUE : FALSE; }
    HKEY GetHandle() const { return m_key.IsValid() ? m_key.Get() : nullptr; }
    operator HKEY() const { return GetHandle(); }
    HKEY GetParent() const { return m_parent; }
    REGSAM GetAccess() const { return m_access; }
    const std::u16string& GetPath() const { return m_path; }

private:
    CWinHandle<HKEY__*, &CloseRegKey> m_key;
    HKEY m_parent = nullptr;
    REGSAM m_access = 0;
    std::u16string m_path;
};
