#pragma once
// The log location of a line of the PrintTicket code: "..\<file>:<line> [<method>] ".
#include "foundation/DebugLog.h"

#define KV_PT_WIDEN(x) u##x
#define KV_PT_STR(x) KV_PT_WIDEN(#x)
#define KV_PT_XSTR(x) KV_PT_STR(x)
#define KV_PT_LOC(file, method) u"..\\" file u":" KV_PT_XSTR(__LINE__) u" [" method u"] "
