#pragma once
// Security identifiers: CSID, a SID value with its text form and a cached account lookup, and
// CPSID, an owning SID pointer with a total order for the ordered SID set. Nothing else in the
// module uses them. Every failure is thrown as _com_error with an HRESULT.
//
// Not yet provided: the directory operations (SetDirectoryObject, SetDirectoryPath), which need
// the VARIANT wrapper's array access and an ADSI stand-in.
#include <set>
#include <string>

#include "platform/com.h"
#include "platform/sidstrings.h"
#include "platform/types.h"

enum WELL_KNOWN_SID_TYPE : int {};

constexpr HRESULT HRESULT_INVALID_SID = static_cast<HRESULT>(0x80070539u);

class CSID {
public:
    CSID();

    CSID& Empty();
    CSID& SetSid(PSID sid);  // a copy of at most 68 bytes
    CSID& SetSidText(LPCWSTR text);
    CSID& SetWellKnown(WELL_KNOWN_SID_TYPE type, PSID domain = nullptr);
    CSID& SetLocalAccountDomain();
    // An account name (".\name" accepted; "localsystem", "local service" and "network service"
    // stand for the service accounts), or null for the calling thread's user.
    CSID& SetAccount(LPCWSTR name);
    CSID& ResetCache();

    LPCWSTR GetSidText();
    DWORD GetLength() const;
    LPCWSTR GetAccountName();  // null when the lookup failed
    LPCWSTR GetDomainName();   // null when the lookup failed
    SID_NAME_USE GetNameUse();  // 8 (SidTypeUnknown) when the lookup failed
    bool IsWellKnown(WELL_KNOWN_SID_TYPE type) const;
    bool IsServiceAccount() const;
    PSID Get() const { return const_cast<BYTE*>(m_sid); }

private:
    void Lookup();
    void Changed();
    bool Valid() const;

    BYTE m_sid[SECURITY_MAX_SID_SIZE];
    std::u16string m_sidText;
    int m_nameUse = -1;
    std::u16string m_accountName;
    std::u16string m_domainName;
};

class CPSID {
public:
    CPSID() = default;
    CPSID(const CPSID& other) { SetSid(other.m_sid); }
    virtual ~CPSID();
    CPSID& SetSid(PSID sid);  // 0x80070539 for an invalid SID (an empty source included)
    CPSID& operator=(const CPSID& other) { return &other == this ? *this : SetSid(other.m_sid); }
    PSID Get() const { return m_sid; }

    // Empty objects (and pointers that are not valid SIDs) are equal to each other and less than any SID.
    bool operator==(PSID sid) const;
    bool operator==(const CPSID& other) const { return *this == other.m_sid; }
    bool operator<(PSID sid) const;
    bool operator<(const CPSID& other) const { return *this < other.m_sid; }
    bool operator>(PSID sid) const;
    bool operator>(const CPSID& other) const { return *this > other.m_sid; }

private:
    PSID m_sid = nullptr;  // owned heap copy
};

using SIDSet = std::set<CPSID>;
