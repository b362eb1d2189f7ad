/*
 * Turns the text form of a SID into its binary form and answers account-name lookups with it. Both
 * public conversions rest on ParseSid, whose sign of failure is an empty vector:
 * ConvertStringSidToSidW copies its bytes into a heap block that the caller then owns, while
 * LookupAccountNameW first finds the account and then writes the parsed SID into the caller's
 * buffer. The accounts are three fixed service accounts plus the shared list of AccountNames(),
 * which must be read under its lock. Failing calls set the last error and return FALSE.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/SidsInternal.h"
#include "platform/errors.h"
#include "platform/session.h"
#include "platform/sidstrings.h"
#include "platform/text.h"

namespace {

// The machine's account domain (S-1-5-21-a-b-c); local accounts add their RID.
constexpr const char16_t* kLocalDomain = u"S-1-5-21-3623811015-3361044348-30300820";

// An alias is replaced by its full text and parsed by one more call, which matches no alias and so
// ends the recursion. Other text is split at the dashes into numbers, which are then packed into
// bytes.
std::vector<BYTE> ParseSid(std::u16string_view text) {
    struct Alias {
        const char16_t* alias;
        std::u16string sid;
    };
    const Alias aliases[] = {
        {u"SY", u"S-1-5-18"},     {u"LS", u"S-1-5-19"},     {u"NS", u"S-1-5-20"},
        {u"BA", u"S-1-5-32-544"}, {u"BU", u"S-1-5-32-545"}, {u"BG", u"S-1-5-32-546"},
        {u"WD", u"S-1-1-0"},      {u"LA", std::u16string(kLocalDomain) + u"-500"},
        {u"LG", std::u16string(kLocalDomain) + u"-501"},
    };
    for (const auto& a : aliases)
        if (kv::text::EqualsNoCase(text, a.alias)) return ParseSid(a.sid);
    if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-') return {};
    std::vector<ULONGLONG> parts;
    std::size_t pos = 2;
    while (true) {
        ULONGLONG value = 0;
        std::size_t start = pos;
        // The prefix counts as hexadecimal if something follows it; a bare "0x" at the end is read
        // as decimal and rejected at the "x".
        bool hex = text.size() - pos > 2 && text[pos] == u'0' && (text[pos + 1] == u'x' || text[pos + 1] == u'X');
        if (hex) pos += 2, start = pos;
        while (pos < text.size() && text[pos] != u'-') {
            const char16_t c = text[pos];
            unsigned digit = 0;
            if (c >= u'0' && c <= u'9') digit = c - u'0';
            else if (hex && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
            else return {};
            value = value * (hex ? 16 : 10) + digit;
            // 48 bits is the width of the authority, the widest part. Testing after each digit
            // also keeps value far from overflowing its 64 bits.
            if (value > 0xFFFFFFFFFFFFull) return {};
            ++pos;
        }
        // Rejects an empty part, as in "S-1--5" or after the last dash of "S-1-5-".
        if (pos == start) return {};
        parts.push_back(value);
        if (pos == text.size()) break;
        ++pos;  // the dash
    }
    // revision, authority, then up to 15 sub-authorities of 32 bits
    if (parts.size() < 2 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES || parts[0] != 1) return {};
    // Eight bytes of header, then four for each sub-authority: "S-1-5-18" has the parts 1, 5 and
    // 18 and takes 8 + 4 * 1 = 12 bytes.
    std::vector<BYTE> sid(8 + 4 * (parts.size() - 2));
    sid[0] = 1;
    sid[1] = static_cast<BYTE>(parts.size() - 2);
    // The authority is stored with its highest byte first, so 5 becomes 00 00 00 00 00 05.
    for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<BYTE>(parts[1] >> (8 * (5 - i)));
    for (std::size_t i = 2; i < parts.size(); ++i) {
        // The loop above lets 48 bits through for the authority's sake; a sub-authority has room
        // for 32.
        if (parts[i] > 0xFFFFFFFFull) return {};
        const DWORD sub = static_cast<DWORD>(parts[i]);
        // Copied in the machine's own byte order, unlike the authority.
        std::memcpy(&sid[8 + 4 * (i - 2)], &sub, 4);
    }
    return sid;
}

}  // namespace

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source) {
    // The source must be valid before GetLengthSid may derive a length from it.
    if (!IsValidSid(source) || destination == nullptr) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const DWORD length = GetLengthSid(source);
    if (destinationLength < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // memmove allows the two SIDs to overlap.
    std::memmove(destination, source, length);
    return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
    if (text == nullptr || sid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<BYTE> bytes = ParseSid(text);
    if (bytes.empty()) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    void* block = std::malloc(bytes.size());  // LocalFree of the stand-in frees C heap blocks
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::memcpy(block, bytes.data(), bytes.size());
    *sid = block;
    return TRUE;
}

BOOL LookupAccountNameW(LPCWSTR, LPCWSTR accountName, PSID sid, DWORD* sidBytes, LPWSTR domain, DWORD* domainChars,
                        SID_NAME_USE* use) {
    if (accountName == nullptr || sidBytes == nullptr || domainChars == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string wanted = accountName, wantedDomain;
    // "NT AUTHORITY\SYSTEM" is split at the first backslash. Without a domain, or with an empty
    // one, the name alone decides.
    if (auto slash = wanted.find(u'\\'); slash != std::u16string::npos) {
        wantedDomain = wanted.substr(0, slash);
        wanted = wanted.substr(slash + 1);
    }
    std::vector<kv::platform::detail::NamedAccount> accounts = {
        {u"NT AUTHORITY", u"SYSTEM", u"S-1-5-18", SidTypeWellKnownGroup},
        {u"NT AUTHORITY", u"LocalService", u"S-1-5-19", SidTypeWellKnownGroup},
        {u"NT AUTHORITY", u"NetworkService", u"S-1-5-20", SidTypeWellKnownGroup},
    };
    {
        auto& named = kv::platform::detail::AccountNames();
        std::lock_guard<std::mutex> guard(named.lock);
        // Copied so that the lock is not held during the search. The service accounts come first
        // and win when an unqualified name occurs twice.
        accounts.insert(accounts.end(), named.accounts.begin(), named.accounts.end());
    }
    for (const auto& a : accounts) {
        if (!kv::text::EqualsNoCase(a.name, wanted)) continue;
        if (!wantedDomain.empty() && !kv::text::EqualsNoCase(a.domain, wantedDomain)) continue;
        const std::vector<BYTE> bytes = ParseSid(a.sidText);
        const DWORD neededDomain = static_cast<DWORD>(a.domain.size() + 1);
        // Callers can ask for the sizes first by passing null buffers or zero sizes. For SYSTEM
        // they get 12 bytes and 13 characters, the latter with the terminator; after success the
        // count is 12, without it.
        if (*sidBytes < bytes.size() || *domainChars < neededDomain || sid == nullptr || domain == nullptr) {
            *sidBytes = static_cast<DWORD>(bytes.size());
            *domainChars = neededDomain;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(sid, bytes.data(), bytes.size());
        std::copy(a.domain.begin(), a.domain.end(), domain);
        domain[a.domain.size()] = 0;
        *sidBytes = static_cast<DWORD>(bytes.size());
        *domainChars = neededDomain - 1;
        if (use) *use = a.use;
        return TRUE;
    }
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
}

namespace kv::platform::detail {
NamedAccounts& AccountNames() {
    static NamedAccounts* names = new NamedAccounts;  // outlives static destructors that might look a name up
    return *names;
}
}  // namespace kv::platform::detail
