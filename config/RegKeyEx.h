#pragma once
// Registry readers of the configuration: an ordered set of keys read as one (policy key before the
// normal key), and one key that remembers its full name for the migration log.
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/types.h"

// Treats an ordered list of open keys as one key. A query is answered by the first key that has the
// value, so the key opened first (the policy key) wins for every value it holds. Not locked: one
// thread uses an object at a time.
class CRegKeyExPolicy {
public:
    CRegKeyExPolicy() = default;
    CRegKeyExPolicy(const CRegKeyExPolicy&) = delete;
    CRegKeyExPolicy& operator=(const CRegKeyExPolicy&) = delete;
    virtual ~CRegKeyExPolicy();

    // Opens subKey under root and appends it behind the keys already open. Returns the open error
    // unchanged, or ERROR_NOT_ENOUGH_MEMORY when the list cannot take the handle (it is closed then).
    virtual LONG Open(HKEY root, LPCWSTR subKey, REGSAM access);
    // Closes every key, the last-opened first; the OR of the close results.
    virtual LONG Close();
    // Enumerates one key only: index 0 picks the first key that can be enumerated (even an empty one)
    // and later indexes stay on it. The index advances on each call. Names are cut at 259 characters
    // (ERROR_MORE_DATA for longer ones).
    virtual LONG EnumKey(DWORD& index, std::u16string& name);
    virtual LONG EnumValue(DWORD& index, std::u16string& name, DWORD* type = nullptr);
    virtual BOOL ValueExists(LPCWSTR valueName, DWORD* type = nullptr);
    // Raw read: size is the buffer size in bytes on entry, the data size on return.
    virtual LONG QueryValue(LPCWSTR valueName, void* data, DWORD& size);
    // REG_SZ/REG_EXPAND_SZ up to the first NUL (not expanded), REG_MULTI_SZ whole with its NULs.
    // ERROR_BAD_FORMAT for an empty value or another type. Never reads past the stored data, also
    // when the stored text lacks its terminator.
    virtual LONG QueryStringValue(LPCWSTR valueName, std::u16string& text);
    // Only a value read whole into four bytes counts; a value of another type (or a REG_DWORD of
    // fewer than four bytes) answers ERROR_BAD_FORMAT and ends the search, value left untouched.
    virtual LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value);
    virtual BOOL IsEmpty() const;
    // Writes to the keys in order until one accepts the write (a read-only policy key passes it on).
    virtual LONG SetValue(LPCWSTR valueName, const void* data, DWORD size, DWORD type);
    virtual LONG SetStringValue(LPCWSTR valueName, LPCWSTR text);

    // Position, from 0, of the last key the last operation asked; after a successful query the key
    // that answered; -1 when none was asked.
    LONG m_nIndex = -1;

private:
    LONG EnumFirst(DWORD& index, std::u16string& name, DWORD* type, bool values);
    LONG EnumAt(HKEY key, DWORD position, std::u16string& name, DWORD* type, bool values);

    std::vector<HKEY> m_keys;     // owned, in opening order
    HKEY m_enumKey = nullptr;     // not owned: the key chosen by the last enumeration at index 0
};

// One open key with its full name ("HKEY_LOCAL_MACHINE\SOFTWARE\...") for logging.
class CRegKeyEx {
public:
    CRegKeyEx() = default;
    CRegKeyEx(const CRegKeyEx&) = delete;
    CRegKeyEx& operator=(const CRegKeyEx&) = delete;
    virtual ~CRegKeyEx();

    // On failure the key held so far stays open and the error is returned; on success it is replaced.
    LONG Open(HKEY root, LPCWSTR subKey, REGSAM access);
    LONG Close();
    HKEY GetKey() const { return m_key; }
    operator HKEY() const { return m_key; }
    const std::u16string& GetName() const { return m_name; }

    // "HKEY_CURRENT_USER\" and the like for the predefined roots; empty for any other key.
    static std::u16string GetKeyName(HKEY root);

private:
    HKEY m_key = nullptr;
    std::u16string m_name;
};
