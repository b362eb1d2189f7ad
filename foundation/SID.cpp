/*
 * Builds Windows security identifiers from raw SIDs, text, well-known types, accounts, tokens and
 * directory objects, and turns them back into text and names. CSID keeps the bytes in the fixed
 * array m_sid and works out text and names on demand; its setters call Changed() after altering
 * the bytes, which makes those cached answers stale. CPSID owns one heap copy and defines an
 * order, and directory lookups collect group members as CPSID entries in a SIDSet. Setter failures
 * are thrown, mostly as _com_error, and the flat functions at the end forward to the methods
 * without catching them.
 */
#include "foundation/SID.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/StringConversion.h"
#include "foundation/Var.h"
#include "foundation/WinHandle.h"
#include "platform/adsi.h"
#include "platform/errors.h"
#include "platform/framework/Exceptions.h"
#include "platform/format.h"
#include "platform/kernel.h"
#include "platform/security.h"
#include "platform/session.h"
#include "platform/text.h"

namespace {

// The value of SidTypeUnknown. Lookup stores it for a SID without a name, as distinct from -1,
// which means not looked up yet.
constexpr int kSidTypeUnknown = 8;
constexpr DWORD kLookupChars = 1024;
constexpr DWORD kTokenUserBytes = 88;

struct WellKnown {
    int type;
    const char16_t* text;
};
// The SIDs Windows defines for the complete well-known types.
constexpr WellKnown kCompleteSids[] = {
    {0, u"S-1-0-0"},       {1, u"S-1-1-0"},       {2, u"S-1-2-0"},       {3, u"S-1-3-0"},
    {4, u"S-1-3-1"},       {5, u"S-1-3-2"},       {6, u"S-1-3-3"},       {7, u"S-1-5"},
    {8, u"S-1-5-1"},       {9, u"S-1-5-2"},       {10, u"S-1-5-3"},      {11, u"S-1-5-4"},
    {12, u"S-1-5-6"},      {13, u"S-1-5-7"},      {14, u"S-1-5-8"},      {15, u"S-1-5-9"},
    {16, u"S-1-5-10"},     {17, u"S-1-5-11"},     {18, u"S-1-5-12"},     {19, u"S-1-5-13"},
    {20, u"S-1-5-14"},     {22, u"S-1-5-18"},     {23, u"S-1-5-19"},     {24, u"S-1-5-20"},
    {25, u"S-1-5-32"},     {26, u"S-1-5-32-544"}, {27, u"S-1-5-32-545"}, {28, u"S-1-5-32-546"},
    {29, u"S-1-5-32-547"}, {30, u"S-1-5-32-548"}, {31, u"S-1-5-32-549"}, {32, u"S-1-5-32-550"},
    {33, u"S-1-5-32-551"}, {34, u"S-1-5-32-552"}, {35, u"S-1-5-32-554"}, {36, u"S-1-5-32-555"},
    {37, u"S-1-5-32-556"}, {51, u"S-1-5-64-10"},  {52, u"S-1-5-64-21"},  {53, u"S-1-5-64-14"},
    {54, u"S-1-5-15"},     {55, u"S-1-5-1000"},   {56, u"S-1-5-32-557"}, {57, u"S-1-5-32-558"},
    {58, u"S-1-5-32-559"}, {59, u"S-1-5-32-560"}, {60, u"S-1-5-32-561"}, {61, u"S-1-5-32-562"},
    {66, u"S-1-16-4096"},  {67, u"S-1-16-8192"},  {68, u"S-1-16-12288"}, {69, u"S-1-16-16384"},
};
// Entries are found by type, not by position, so gaps such as type 21 do no harm. The count has to
// change together with the table.
static_assert(sizeof(kCompleteSids) / sizeof(kCompleteSids[0]) == 52);

struct DomainRid {
    int type;
    DWORD rid;
};
// These types need a domain in front of the RID: type 41 in domain S-1-5-21-1-2-3 is
// S-1-5-21-1-2-3-512.
constexpr DomainRid kDomainRids[] = {{38, 500}, {39, 501}, {40, 502}, {41, 512}, {42, 513}, {43, 514}, {44, 515},
                                     {45, 516}, {46, 517}, {47, 518}, {48, 519}, {49, 520}, {50, 553}};

const WellKnown* FindComplete(int type) {
    for (const auto& w : kCompleteSids)
        if (w.type == type) return &w;
    return nullptr;
}
const DomainRid* FindRid(int type) {
    for (const auto& r : kDomainRids)
        if (r.type == type) return &r;
    return nullptr;
}

[[noreturn]] void ThrowLastError() {
    // Read before anything else can overwrite the thread's error. A code of 0 would convert to
    // S_OK, a success, so E_FAIL takes its place.
    const DWORD error = GetLastError();
    throw _com_error(error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
}

BYTE SubCount(PSID sid) { return static_cast<const BYTE*>(sid)[1]; }
// Sub-authorities follow the 8-byte header, so number 1 starts at byte 12. The caller keeps i
// below SubCount; memcpy spares the pointer from having to be aligned.
DWORD SubAuthority(PSID sid, int i) {
    DWORD v = 0;
    std::memcpy(&v, static_cast<const BYTE*>(sid) + 8 + 4 * i, 4);
    return v;
}

// S-1-5-18, -19 or -20 in 12 bytes: the service accounts.
int ServiceAccountIndex(PSID sid) {
    // Twelve bytes are the header and exactly one sub-authority, so S-1-5-32-544 with its 16 bytes
    // is turned away. The result 0, 1 or 2 is also the index into the name table in Lookup.
    if (!IsValidSid(sid) || GetLengthSid(sid) != 12) return -1;
    const BYTE* b = static_cast<const BYTE*>(sid);
    static const BYTE ntAuthority[6] = {0, 0, 0, 0, 0, 5};
    if (b[0] != 1 || std::memcmp(b + 2, ntAuthority, 6) != 0) return -1;
    const DWORD rid = SubAuthority(sid, 0);
    return rid >= 18 && rid <= 20 ? static_cast<int>(rid - 18) : -1;
}

bool ValidSid(PSID sid) { return sid != nullptr && IsValidSid(sid); }

// One reference to an interface, released at the end of the scope.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (m_p != nullptr) m_p->Release();
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    // Hands out the address without releasing what is held, so each ComRef may be filled once,
    // while still empty.
    T** out() { return &m_p; }
    void** outVoid() { return reinterpret_cast<void**>(&m_p); }

private:
    T* m_p = nullptr;
};

struct VariantGuard {
    // VariantClear reads the type tag, so the tag must be set even if nothing is ever stored.
    VariantGuard() { VariantInit(&v); }
    ~VariantGuard() { VariantClear(&v); }
    VariantGuard(const VariantGuard&) = delete;
    VariantGuard& operator=(const VariantGuard&) = delete;
    VARIANT v;
};

}  // namespace

CSID::CSID() { Empty(); }

// Required after an edit of m_sid; otherwise GetSidText and Lookup would go on answering for the
// previous SID.
void CSID::Changed() {
    m_sidText.clear();
    m_nameUse = -1;
}

bool CSID::Valid() const { return IsValidSid(const_cast<BYTE*>(m_sid)) != FALSE; }

CSID& CSID::Empty() {
    // A revision byte of 0 makes Valid() false, so the text, length and name getters throw until a
    // setter succeeds.
    std::memset(m_sid, 0, sizeof(m_sid));
    Changed();
    return *this;
}

CSID& CSID::SetSid(PSID sid) {
    // The detour through a local copy leaves the object unchanged when CopySid fails, and lets sid
    // point into m_sid itself.
    BYTE copy[SECURITY_MAX_SID_SIZE];
    if (!CopySid(sizeof(copy), copy, sid)) ThrowLastError();
    std::memcpy(m_sid, copy, sizeof(copy));
    Changed();
    return *this;
}

CSID& CSID::SetSidText(LPCWSTR text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) ThrowLastError();
    // The converted SID is allocated by Windows and belongs to this function, so it is freed on
    // the throwing path as well.
    try {
        SetSid(sid);
    } catch (...) {
        LocalFree(sid);
        throw;
    }
    LocalFree(sid);
    return *this;
}

// Complete types come straight from their text. The others are put together in a separate object,
// so an exception on the way leaves this one as it was. A type in neither table is E_INVALIDARG.
CSID& CSID::SetWellKnown(WELL_KNOWN_SID_TYPE type, PSID domain) {
    if (const WellKnown* complete = FindComplete(type)) return SetSidText(complete->text);
    const DomainRid* rid = FindRid(type);
    if (rid == nullptr) throw _com_error(E_INVALIDARG);
    CSID result;
    if (domain != nullptr) {
        // One slot must remain for the RID: a domain SID that already has the maximum of 15
        // sub-authorities cannot be extended.
        if (SubCount(domain) >= SID_MAX_SUB_AUTHORITIES) throw _com_error(E_INVALIDARG);
        result.SetSid(domain);
    } else {
        result.SetLocalAccountDomain();
    }
    // The RID goes directly behind the last sub-authority, and then the count takes it in. With a
    // domain of 4 sub-authorities it lands at byte 24 and the count becomes 5.
    const BYTE count = result.m_sid[1];
    std::memcpy(result.m_sid + 8 + 4 * count, &rid->rid, 4);
    result.m_sid[1] = static_cast<BYTE>(count + 1);
    return SetSid(result.m_sid);
}

CSID& CSID::SetLocalAccountDomain() {
    // "LA" is the SDDL alias for the local Administrator, such as S-1-5-21-1-2-3-500. Lowering the
    // count from 5 to 4 leaves S-1-5-21-1-2-3; the RID bytes remain but lie outside the SID.
    SetSidText(u"LA");
    --m_sid[1];  // drops the Administrator's RID
    Changed();
    return *this;
}

CSID& CSID::SetAccount(LPCWSTR name) {
    if (name == nullptr) {
        HANDLE raw = nullptr;
        // A null name means the current user. An impersonation token takes precedence, and the
        // process token is used only if the thread has none; other errors are thrown, so a failed
        // query is not answered with the process's identity.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) {
            if (GetLastError() != ERROR_NO_TOKEN) ThrowLastError();
            if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) ThrowLastError();
        }
        Z::CWinHandle<HANDLE, &CloseHandle> token(raw);  // closed on every path
        // Windows puts a structure with a pointer at the front, hence the alignment. That pointer
        // leads to SID bytes within this same buffer, so SetSid has to copy them before the buffer
        // goes out of scope.
        alignas(8) BYTE buffer[kTokenUserBytes] = {};
        DWORD length = 0;
        if (!GetTokenInformation(raw, TokenUser, buffer, sizeof(buffer), &length)) ThrowLastError();
        return SetSid(reinterpret_cast<SID_AND_ATTRIBUTES*>(buffer)->Sid);
    }
    std::u16string account = name;
    // A leading ".\" is dropped before the aliases are compared: ".\LocalSystem" becomes
    // "LocalSystem" and then "SYSTEM".
    if (account.size() >= 2 && account[0] == u'.' && account[1] == u'\\') account.erase(0, 2);
    if (kv::text::EqualsNoCase(account, u"localsystem")) account = u"SYSTEM";
    else if (kv::text::EqualsNoCase(account, u"local service")) account = u"LocalService";
    else if (kv::text::EqualsNoCase(account, u"network service")) account = u"NetworkService";
    // The lookup writes to a local buffer, so an unknown account leaves the current SID in place.
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidBytes = sizeof(sid);
    WCHAR domain[kLookupChars];
    DWORD domainChars = kLookupChars;
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidBytes, domain, &domainChars, &use)) ThrowLastError();
    std::memcpy(m_sid, sid, sizeof(sid));
    Changed();
    return *this;
}

// The object's own SID is stored before the members are read. If reading the members throws, this
// object already holds the new SID.
CSID& CSID::SetDirectoryObject(IUnknown* object, SIDSet* members) {
    if (object == nullptr) throw _com_error(E_POINTER);
    ComRef<IADs> directory;
    ThrowIfFailed(object->QueryInterface(IID_IADs, directory.outVoid()));
    ThrowIfFailed(directory->GetInfo());
    BSTR name = SysAllocString(u"objectSid");
    if (name == nullptr) throw new CMemoryException;
    CVar value;
    VARIANT* held = value.GetVariant();
    const HRESULT got = directory->Get(name, held);
    // Freed before the result is checked, because ThrowIfFailed may leave the function.
    SysFreeString(name);
    ThrowIfFailed(got);
    value.OnChanged();  // the value arrived through the raw VARIANT

    // The bytes go in from the last one down; a value longer than the SID storage is no SID.
    const ULONG count = value.GetCount();
    if (count > SECURITY_MAX_SID_SIZE) throw _com_error(HRESULT_INVALID_SID);
    for (ULONG i = count; i-- > 0;) m_sid[i] = static_cast<unsigned char>(value.GetAt(static_cast<LONG>(i)));
    Changed();

    if (members == nullptr) return *this;
    ComRef<IADsGroup> group;
    ThrowIfFailed(object->QueryInterface(IID_IADsGroup, group.outVoid()));
    ComRef<IADsMembers> list;
    ThrowIfFailed(group->Members(list.out()));
    ComRef<IUnknown> walker;
    ThrowIfFailed(list->get__NewEnum(walker.out()));
    ComRef<IEnumVARIANT> enumerator;
    ThrowIfFailed(walker->QueryInterface(IID_IEnumVARIANT, enumerator.outVoid()));
    // Cleared only once the enumerator exists, so earlier failures keep the old contents. A
    // failure inside the loop leaves the members gathered so far.
    members->clear();
    for (;;) {
        VariantGuard member;
        ULONG fetched = 0;
        const HRESULT hr = enumerator->Next(1, &member.v, &fetched);
        ThrowIfFailed(hr);
        // The end of the list is S_FALSE, a success code that ThrowIfFailed lets through.
        if (hr != S_OK || fetched != 1) break;
        if ((member.v.vt != VT_DISPATCH && member.v.vt != VT_UNKNOWN) || member.v.punkVal == nullptr) continue;
        CSID sid;
        // The null set stops the recursion after one level: a nested group is entered with its own
        // SID and its members are not expanded.
        sid.SetDirectoryObject(member.v.punkVal, nullptr);
        CPSID entry;
        entry.SetSid(sid.m_sid);
        members->insert(std::move(entry));  // an equal SID already there stays
    }
    return *this;
}

CSID& CSID::SetDirectoryPath(LPCWSTR path, SIDSet* members) {
    // Declared first so that it is destroyed last, after the ComRef below has released its
    // interface.
    const __SID_COMThread com;
    WCHAR* copy = kv::conv::WideFromWideThrow(path);
    ComRef<IADs> object;
    const HRESULT hr = ADsOpenObject(copy, nullptr, nullptr, ADS_SECURE_AUTHENTICATION, IID_IADs, object.outVoid());
    kv::conv::ReleaseText(copy, kv::conv::Release::Heap);
    ThrowIfFailed(hr);
    return SetDirectoryObject(object.get(), members);
}

// Leaves the SID bytes alone. The next name query asks Windows again, for instance after a lookup
// that found nothing.
CSID& CSID::ResetCache() {
    Changed();
    return *this;
}

LPCWSTR CSID::GetSidText() {
    if (!m_sidText.empty()) return m_sidText.c_str();
    if (!Valid()) throw _com_error(HRESULT_INVALID_SID);
    ULONGLONG authority = 0;
    // The authority is six bytes, highest first: 0,0,0,0,0,5 gives 5 and the text "S-1-5". Values
    // beyond 32 bits are written as 12 hexadecimal digits.
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | m_sid[i];
    std::u16string text = authority > 0xFFFFFFFFull ? kv::fmt::FormatW(u"S-%u-0x%.12I64x", UINT{m_sid[0]}, authority)
                                                    : kv::fmt::FormatW(u"S-%u-%I64u", UINT{m_sid[0]}, authority);
    for (int i = 0; i < m_sid[1]; ++i) text += kv::fmt::FormatW(u"-%lu", SubAuthority(m_sid, i));
    m_sidText = text;
    return m_sidText.c_str();
}

DWORD CSID::GetLength() const {
    if (!Valid()) throw _com_error(HRESULT_INVALID_SID);
    return GetLengthSid(const_cast<BYTE*>(m_sid));
}

void CSID::Lookup() {
    // A failed lookup also counts as an answer, so an unresolvable SID costs one query until
    // Changed() resets the state.
    if (m_nameUse >= 0) return;
    if (!Valid()) throw _com_error(HRESULT_INVALID_SID);
    static const char16_t* const kServiceNames[] = {u"SYSTEM", u"LocalService", u"NetworkService"};
    // Answered from fixed names without asking Windows, so the result does not depend on the
    // system's language.
    if (const int service = ServiceAccountIndex(m_sid); service >= 0) {
        m_nameUse = SidTypeWellKnownGroup;
        m_accountName = kServiceNames[service];
        m_domainName = u"NT Authority";
        return;
    }
    WCHAR name[kLookupChars];
    WCHAR domain[kLookupChars];
    DWORD nameChars = kLookupChars, domainChars = kLookupChars;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, m_sid, name, &nameChars, domain, &domainChars, &use)) {
        // The name strings are not touched here and may belong to an earlier SID; the getters
        // therefore test for this value and return null.
        m_nameUse = kSidTypeUnknown;
        return;
    }
    m_nameUse = use;
    m_accountName = name;
    m_domainName = domain;
}

LPCWSTR CSID::GetAccountName() {
    Lookup();
    return m_nameUse == kSidTypeUnknown ? nullptr : m_accountName.c_str();
}

LPCWSTR CSID::GetDomainName() {
    Lookup();
    return m_nameUse == kSidTypeUnknown ? nullptr : m_domainName.c_str();
}

SID_NAME_USE CSID::GetNameUse() {
    Lookup();
    return static_cast<SID_NAME_USE>(m_nameUse);
}

bool CSID::IsWellKnown(WELL_KNOWN_SID_TYPE type) const {
    if (!Valid()) return false;
    if (const WellKnown* complete = FindComplete(type)) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(complete->text, &sid)) return false;
        const bool equal = EqualSid(sid, const_cast<BYTE*>(m_sid)) != FALSE;
        LocalFree(sid);
        return equal;
    }
    // Only the last sub-authority counts here; the domain is not compared. For type 38, both
    // S-1-5-21-1-2-3-500 and S-1-5-21-7-8-9-500 match.
    if (const DomainRid* rid = FindRid(type))
        return m_sid[1] > 0 && SubAuthority(const_cast<BYTE*>(m_sid), m_sid[1] - 1) == rid->rid;
    return false;
}

bool CSID::IsServiceAccount() const { return ServiceAccountIndex(const_cast<BYTE*>(m_sid)) >= 0; }

CPSID::~CPSID() { std::free(m_sid); }

// The new copy is complete before the old one is freed, so a failure keeps the old SID and sid may
// be the pointer already held.
CPSID& CPSID::SetSid(PSID sid) {
    if (!ValidSid(sid)) throw _com_error(HRESULT_INVALID_SID);
    const DWORD length = GetLengthSid(sid);
    void* copy = std::malloc(length);
    if (copy == nullptr) throw _com_error(E_OUTOFMEMORY);
    if (!CopySid(length, copy, sid)) {
        std::free(copy);
        throw _com_error(HRESULT_INVALID_SID);
    }
    std::free(m_sid);
    m_sid = copy;
    return *this;
}

bool CPSID::operator==(PSID sid) const {
    // A null or invalid pointer counts as empty and equals an empty object.
    const bool otherEmpty = !ValidSid(sid);
    if (m_sid == nullptr || otherEmpty) return m_sid == nullptr && otherEmpty;
    return EqualSid(m_sid, sid) != FALSE;
}

namespace {
// memcmp order over the shorter length; at equal prefixes the shorter SID is less.
int CompareSids(PSID a, PSID b) {
    // Byte 1 is the sub-authority count, so S-1-5-18 sorts before S-1-5-32-544. Sub-authorities
    // are stored low byte first, so the order is not numeric: S-1-5-256 comes before S-1-5-1.
    const DWORD la = GetLengthSid(a), lb = GetLengthSid(b);
    const int c = std::memcmp(a, b, std::min(la, lb));
    if (c != 0) return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}
}  // namespace

bool CPSID::operator<(PSID sid) const {
    if (!ValidSid(sid)) return false;  // nothing is less than an empty object
    // Empty sorts before every valid SID; operator> mirrors this.
    if (m_sid == nullptr) return true;
    return CompareSids(m_sid, sid) < 0;
}

bool CPSID::operator>(PSID sid) const {
    if (m_sid == nullptr) return false;
    if (!ValidSid(sid)) return true;
    return CompareSids(m_sid, sid) > 0;
}

// ---- the flat procedural interface ----

CSID* CSID_SetSid(CSID* sid, PSID value) { return &sid->SetSid(value); }
CSID* CSID_SetSidFromPSID(CSID* sid, const CPSID* value) { return &sid->SetSid(value->Get()); }
CSID* CSID_SetSidText(CSID* sid, LPCWSTR text) { return &sid->SetSidText(text); }
CSID* CSID_SetWellKnown(CSID* sid, WELL_KNOWN_SID_TYPE type, PSID domain) { return &sid->SetWellKnown(type, domain); }
CSID* CSID_SetLocalAccountDomain(CSID* sid) { return &sid->SetLocalAccountDomain(); }
CSID* CSID_SetAccount(CSID* sid, LPCWSTR name) { return &sid->SetAccount(name); }
CSID* CSID_SetDirectoryObject(CSID* sid, IUnknown* object, SIDSet* members) {
    return &sid->SetDirectoryObject(object, members);
}
CSID* CSID_SetDirectoryPath(CSID* sid, LPCWSTR path, SIDSet* members) { return &sid->SetDirectoryPath(path, members); }
bool CSID_IsWellKnown(const CSID* sid, WELL_KNOWN_SID_TYPE type) { return sid->IsWellKnown(type); }
bool CSID_IsServiceAccount(const CSID* sid) { return sid->IsServiceAccount(); }

// Returns null when memory runs out. The object goes back through CSID_Delete.
CSID* CSID_Create() { return new (std::nothrow) CSID; }

// Runs the destructor without freeing the memory, for an object in storage the caller owns.
// Calling CSID_Delete on it afterwards would destroy it twice.
int CSID_Destroy(CSID* sid) {
    sid->~CSID();
    return 0;
}

int CSID_Delete(CSID* sid) {
    delete sid;
    return 0;
}

int SID_IsValid(PSID sid) { return ValidSid(sid) ? 1 : 0; }
// Two invalid SIDs are not equal here, whereas two empty CPSID objects are equal under operator==.
int SID_Equal(PSID first, PSID second) { return ValidSid(first) && ValidSid(second) && EqualSid(first, second) ? 1 : 0; }
int CSID_Equal(const CSID* first, const CSID* second) { return SID_Equal(first->Get(), second->Get()); }

CPSID* CPSID_Create() { return new (std::nothrow) CPSID; }
CPSID* CPSID_SetSid(CPSID* target, PSID sid) { return &target->SetSid(sid); }
CPSID* CPSID_Assign(CPSID* target, const CPSID* source) { return &(*target = *source); }
bool CPSID_EqualsSid(const CPSID* value, PSID sid) { return *value == sid; }
bool CPSID_Equals(const CPSID* value, const CPSID* other) { return *value == *other; }

int CPSID_Delete(CPSID* value) {
    delete value;
    return 0;
}

int SIDSetPosition_Delete(__set_PSID_it* position) {
    delete position;
    return 0;
}

// Frees the SID held but not the CPSID object itself; CPSID_Delete does both.
int CPSID_Destroy(CPSID* value) {
    value->~CPSID();
    return 0;
}

SIDSet* SIDSet_Create() { return new (std::nothrow) SIDSet; }

int SIDSet_Delete(SIDSet* set) {
    delete set;
    return 0;
}

bool SIDSet_ContainsSid(const SIDSet* set, PSID sid) {
    CPSID key;
    if (ValidSid(sid)) key.SetSid(sid);  // a pointer that is no SID stands for the empty object
    return set->count(key) != 0;
}

bool SIDSet_Contains(const SIDSet* set, const CPSID* value) { return set->count(*value) != 0; }
