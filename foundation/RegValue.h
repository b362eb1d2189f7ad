#pragma once
// One named value of an open key with its type and data. Reads, enumerates and writes it; every
// failure is a FALSE result that leaves the object cleared. The key is not owned.
#include <string>

#include "foundation/Buffer.h"
#include "platform/registry.h"
#include "platform/types.h"

class CKvRegValue {
public:
    // An empty or null name is the key's default value.
    CKvRegValue(HKEY key, LPCWSTR name);
    CKvRegValue(const CKvRegValue&) = default;
    CKvRegValue& operator=(const CKvRegValue&) = default;
    virtual ~CKvRegValue() = default;

    void Clear();
    // Reads the value whole. A missing value is FALSE without a log line.
    BOOL Load();
    // Reads value number `index`, replacing name, type and data. Names of up to 16383 characters;
    // the data buffer starts at 256 bytes and grows to the size the registry reports.
    BOOL EnumValue(DWORD index);
    BOOL Save(const void* data, DWORD size, DWORD type);
    BOOL SaveDword(DWORD value);
    // With its terminator, as REG_SZ; a null text writes an empty value of 0 bytes.
    BOOL SaveString(LPCWSTR text);

    DWORD GetDataSize() const { return m_dataSize; }
    DWORD GetType() const { return m_type; }
    const std::u16string& GetName() const { return m_name; }
    const BYTE* GetData() const { return m_dataSize != 0 ? m_data.Get() : nullptr; }
    // The first four bytes of a REG_DWORD as a number; 0 for anything else, also for a REG_DWORD
    // stored with fewer than four bytes.
    DWORD GetDword() const;
    // The text of a REG_SZ or REG_MULTI_SZ value, else null. Always terminated, also when the
    // stored data lacks its terminator: the buffer keeps zero bytes behind the data.
    const WCHAR* GetString() const;

private:
    BOOL AllocateData(DWORD size);
    LPCWSTR NameOrNull() const { return m_name.empty() ? nullptr : m_name.c_str(); }

    Kelvane::System::Types::CBuffer<BYTE> m_data;  // m_dataSize bytes of data, then zero bytes
    std::u16string m_name;
    DWORD m_type = REG_NONE;
    HKEY m_key = nullptr;
    DWORD m_dataSize = 0;
};
