#pragma once
// The application event log of the stand-in: entries are appended to <StateDir()>/eventlog.txt, one line
// each, in UTF-8: source, type, category, event id, the number of insertion strings, the strings joined
// by '|', and the raw data in hex (empty when there is none), separated by tabs. A backslash, tab, line break or '|' inside a text is
// written as \\, \t, \n, \r or \| so that every entry stays one line. Processes append under a lock.
#include "platform/errors.h"
#include "platform/types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Only the local machine: a non-empty server name fails with RPC_S_SERVER_UNAVAILABLE.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL DeregisterEventSource(HANDLE eventLog);
// At most 256 strings of at most 31839 characters each, and at most 61440 bytes of raw data, as Windows
// accepts; more fails with ERROR_INVALID_PARAMETER. A null string is written as an empty one.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, void* rawData);
