#pragma once
// Profile-style access to the module's own key "SOFTWARE\Kelvane\Client" in one hive: integers and
// strings by value name, deletion, enumeration and copying of values. The configuration keeps one
// instance on the machine hive and one on the user hive. Not locked: an instance is used by the
// thread that loads or saves the configuration.
#include "platform/registry.h"
#include "platform/types.h"

class CMyRegistry {
public:
    // Root selectors of Initialize and SetRoot.
    static constexpr int kMachine = 1;
    static constexpr int kUser = 2;

    CMyRegistry() = default;
    CMyRegistry(const CMyRegistry&) = delete;
    CMyRegistry& operator=(const CMyRegistry&) = delete;
    virtual ~CMyRegistry();

    // Makes sure the key path exists in the user hive (the machine hive is never written here),
    // then opens the Client key for reading and writing, else for reading only. The outcome is read
    // through IsOpen, IsWritable and HasFailed; the result is the registry status of the last open
    // (ERROR_INVALID_PARAMETER for a selector other than 1 and 2).
    virtual LONG Initialize(int rootSelector);
    virtual BOOL ValueExists(LPCWSTR name);
    // A REG_DWORD of four bytes, or a decimal REG_SZ of at most 19 characters, which is then
    // turned into a REG_DWORD in place (only in a writable key: in a read-only one, or when the
    // write fails, the result is the default and the text stays as it was). The text is read as
    // the C run time's wcstol reads it with a 32-bit long: blanks, a sign, digits, saturating at
    // the 32-bit limits, 0 without digits.
    virtual DWORD GetProfileInt(LPCWSTR name, DWORD defaultValue);
    virtual BOOL WriteProfileInt(LPCWSTR name, DWORD value);
    // size is the buffer's capacity in characters. Returns the characters read (terminator
    // included), the value's size in characters when it does not fit, or the characters of the
    // default copied (cut to size - 1 and terminated) when the value cannot be read.
    virtual DWORD GetProfileString(LPCWSTR name, LPCWSTR defaultText, LPWSTR buffer, DWORD size);
    // A null text deletes the value.
    virtual BOOL WriteProfileString(LPCWSTR name, LPCWSTR text);
    virtual BOOL DeleteValue(LPCWSTR name);
    virtual BOOL IsOpen();
    virtual BOOL SetRoot(int rootSelector);
    // Creates (or merely opens) path under the root and closes it again; does nothing under
    // HKEY_LOCAL_MACHINE: the module never creates machine keys.
    virtual void CreateKey(LPCWSTR path, BOOL create);

    // The registry's value enumeration and value write on the held key, unchanged.
    LONG EnumValue(DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD type, LPBYTE data, LPDWORD dataSize);
    LONG SetValue(LPCWSTR name, DWORD type, const BYTE* data, DWORD size);

    BOOL IsWritable() const { return m_writable; }
    BOOL HasFailed() const { return m_failed; }
    HKEY GetRoot() const { return m_root; }

private:
    // Opens subKey under the root into the holder; the key held so far is closed only on success.
    LONG OpenHeld(LPCWSTR subKey, REGSAM access);
    void CloseHeld();
    bool OwnsRoot() const;

    BOOL m_writable = 0;
    BOOL m_failed = 0;
    HKEY m_key = nullptr;
    DWORD m_viewFlags = 0;  // registry view of the held key; this module uses the default view
    HKEY m_root = nullptr;
};
