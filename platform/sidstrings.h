#pragma once
// SID text forms and account-name lookup with Win32 names and semantics. The machine's account
// domain is a fixed SID (tests may replace it); accounts that a name lookup finds are the ones tests
// define, plus the service accounts "SYSTEM", "LocalService" and "NetworkService".
#include <string>

#include "platform/sids.h"
#include "platform/types.h"

constexpr DWORD SECURITY_MAX_SID_SIZE = 68;
constexpr DWORD SID_MAX_SUB_AUTHORITIES = 15;

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source);
// "S-1-5-32-544", decimal or 0x-hexadecimal authority, up to 15 sub-authorities, or the aliases
// "SY", "LS", "NS", "BA", "BU", "BG", "WD", "LA" (local Administrator) and "LG" (local Guest).
// The SID is allocated for LocalFree; ERROR_INVALID_SID for any other text.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
// Names are compared ignoring case, as "DOMAIN\name" or "name". Sizes as in LookupAccountSidW:
// sidBytes in bytes, domainChars in characters with the terminator; ERROR_INSUFFICIENT_BUFFER with
// the needed sizes; ERROR_NONE_MAPPED for an unknown name.
BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, DWORD* sidBytes, LPWSTR domain,
                        DWORD* domainChars, SID_NAME_USE* use);
