#pragma once
// The log location of a sign-in line: "..\<file>:<line> [<method>] ".
#include "foundation/DebugLog.h"

#define KV_SIGNIN_WIDEN(x) u##x
#define KV_SIGNIN_STR(x) KV_SIGNIN_WIDEN(#x)
#define KV_SIGNIN_XSTR(x) KV_SIGNIN_STR(x)
#define KV_SIGNIN_LOC(file, method) u"..\\" file u":" KV_SIGNIN_XSTR(__LINE__) u" [" method u"] "
