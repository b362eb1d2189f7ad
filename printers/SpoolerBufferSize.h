#pragma once
// A size the spooler reports for a buffer it is about to fill is outside input: a broken driver or
// spooler can report anything. Every caller in the printer model checks it with this one rule
// before it allocates: 0 bytes, or 1,000,000 bytes or more, is refused.
#include "platform/types.h"

constexpr DWORD kMaxSpoolerBufferBytes = 1000000;

inline bool IsAcceptableSpoolerBufferSize(DWORD bytes) { return bytes > 0 && bytes < kMaxSpoolerBufferBytes; }
