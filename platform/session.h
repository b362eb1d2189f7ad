#pragma once
// What a program of the user's session asks about its user and session, with Win32 names and
// semantics: the session of a process, the startup information, the user's principal name, the
// string form of a SID, new GUIDs and the precise system time.
//
// The stand-in runs every process in session 1 (an interactive session); tests can make the process
// look like a service in session 0 or make the session lookup fail. The user principal name is
// "<login name>@<host name>"; tests can make it fail. The process token carries no user SID
// (GetTokenInformation with TokenUser fails with ERROR_INVALID_PARAMETER), so callers fall back to the
// principal name as they do on Windows when the token cannot be read.
#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sids.h"
#include "platform/types.h"

using HLOCAL = void*;

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

enum EXTENDED_NAME_FORMAT {
    NameUnknown = 0,
    NameFullyQualifiedDN = 1,
    NameSamCompatible = 2,
    NameDisplay = 3,
    NameUniqueId = 6,
    NameCanonical = 7,
    NameUserPrincipal = 8,
};

// Only the own process is known; another ID gives ERROR_INVALID_PARAMETER.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
// The startup information of a program started without special settings (cb filled, no title,
// no show-window flag).
void GetStartupInfoW(STARTUPINFOW* startupInfo);
// Only NameUserPrincipal; others give ERROR_NONE_MAPPED. *size is in characters: with the terminator on
// entry, without it on success; ERROR_MORE_DATA with the needed size (terminator included) when short.
BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size);
// "S-1-5-32-544" and the like, allocated for LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid);
HLOCAL LocalFree(HLOCAL memory);
// Random (version 4) GUIDs.
HRESULT CoCreateGuid(GUID* guid);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case; the number of characters written with the
// terminator, 0 when the buffer holds fewer than 39.
int StringFromGUID2(const GUID& guid, LPWSTR buffer, int maxChars);
// The system time with its full 100-nanosecond resolution.
void GetSystemTimePreciseAsFileTime(FILETIME* fileTime);
