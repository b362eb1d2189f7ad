#pragma once
// Security identifiers: CSID, a SID value with its text form and a cached account lookup, which
// can also be read from a directory object together with the members of a group; CPSID, an owning
// SID pointer with a total order for the ordered SID set; a COM scope guard; and a flat procedural
// interface over them. Nothing else in the module uses them. Every failure is thrown as _com_error
// with an HRESULT, except where a framework exception is named.
#include <set>
#include <string>

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/sidstrings.h"
#include "platform/types.h"

enum WELL_KNOWN_SID_TYPE : int {};

constexpr HRESULT HRESULT_INVALID_SID = static_cast<HRESULT>(0x80070539u);

class CPSID;
using SIDSet = std::set<CPSID>;  // the ordered SID set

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
    // The objectSid of a directory object (an IUnknown that offers IADs); a value of more than 68
    // bytes is refused with 0x80070539 before anything is copied. With a set, the set is emptied
    // and receives the SIDs of the group's members (an object that is no group fails here).
    CSID& SetDirectoryObject(IUnknown* object, SIDSet* members = nullptr);
    // Opens the object at an ADsPath inside a COM apartment of its own, then as SetDirectoryObject.
    CSID& SetDirectoryPath(LPCWSTR path, SIDSet* members = nullptr);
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

// A position in a SID set; a default-constructed one holds none.
class __set_PSID_it : public SIDSet::const_iterator {
public:
    __set_PSID_it() = default;
    __set_PSID_it(SIDSet::const_iterator position) : SIDSet::const_iterator(position) {}
    virtual ~__set_PSID_it() = default;
};

// Initialises COM on the calling thread for the multithreaded apartment while it lives; leaves COM
// alone at its end when that initialisation failed (a thread already in another apartment).
class __SID_COMThread {
public:
    __SID_COMThread() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    __SID_COMThread(const __SID_COMThread&) = delete;
    __SID_COMThread& operator=(const __SID_COMThread&) = delete;
    virtual ~__SID_COMThread() {
        if (m_hr >= 0) CoUninitialize();
    }

private:
    HRESULT m_hr;
};

// ---- the flat procedural interface; set forwarders return the object ----
CSID* CSID_SetSid(CSID* sid, PSID value);
CSID* CSID_SetSidFromPSID(CSID* sid, const CPSID* value);
CSID* CSID_SetSidText(CSID* sid, LPCWSTR text);
CSID* CSID_SetWellKnown(CSID* sid, WELL_KNOWN_SID_TYPE type, PSID domain);
CSID* CSID_SetLocalAccountDomain(CSID* sid);
CSID* CSID_SetAccount(CSID* sid, LPCWSTR name);
CSID* CSID_SetDirectoryObject(CSID* sid, IUnknown* object, SIDSet* members);
CSID* CSID_SetDirectoryPath(CSID* sid, LPCWSTR path, SIDSet* members);
bool CSID_IsWellKnown(const CSID* sid, WELL_KNOWN_SID_TYPE type);
bool CSID_IsServiceAccount(const CSID* sid);
CSID* CSID_Create();             // null when memory is short
int CSID_Destroy(CSID* sid);     // in place: releases the strings, keeps the storage
int CSID_Delete(CSID* sid);      // null accepted
int SID_IsValid(PSID sid);       // 0 or 1
int SID_Equal(PSID first, PSID second);
int CSID_Equal(const CSID* first, const CSID* second);
CPSID* CPSID_Create();  // null when memory is short
CPSID* CPSID_SetSid(CPSID* target, PSID sid);
CPSID* CPSID_Assign(CPSID* target, const CPSID* source);
bool CPSID_EqualsSid(const CPSID* value, PSID sid);
bool CPSID_Equals(const CPSID* value, const CPSID* other);
int CPSID_Delete(CPSID* value);                       // null accepted
int SIDSetPosition_Delete(__set_PSID_it* position);  // null accepted
int CPSID_Destroy(CPSID* value);                      // in place, keeps the storage
SIDSet* SIDSet_Create();  // null when memory is short
int SIDSet_Delete(SIDSet* set);  // null accepted; the set's elements go with it
bool SIDSet_ContainsSid(const SIDSet* set, PSID sid);
bool SIDSet_Contains(const SIDSet* set, const CPSID* value);
