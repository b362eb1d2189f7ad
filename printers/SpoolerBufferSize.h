#pragma once
// A size the spooler reports for a buffer it is about to fill is outside input: a broken driver or
// spooler can report anything. Every caller in the printer model checks it with one of these rules
// before it allocates.
#include "platform/types.h"

// One printer's or one driver's information: 0 bytes, or 1,000,000 bytes or more, is refused.
constexpr DWORD kMaxSpoolerBufferBytes = 1000000;

inline bool IsAcceptableSpoolerBufferSize(DWORD bytes) { return bytes > 0 && bytes < kMaxSpoolerBufferBytes; }

// Enumerations of printers and drivers grow with the machine: a print server with thousands of queues
// answers with megabytes. They are taken up to 64 MiB; 0 bytes or more than that is refused.
constexpr DWORD kMaxSpoolerEnumerationBytes = 64u << 20;

inline bool IsAcceptableSpoolerEnumerationSize(DWORD bytes) {
    return bytes > 0 && bytes <= kMaxSpoolerEnumerationBytes;
}
