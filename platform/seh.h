#pragma once
// Structured exceptions of the stand-in. On Windows a crashing driver raises a structured exception
// (an access violation, say) that a __try/__except guard in the caller can take. Here the stand-ins of
// driver calls model such a crash by throwing StructuredException with the exception code, which the
// system's guards catch as C++ exceptions on the calling thread. A real fault of native code (SIGSEGV)
// is not turned into an exception: no driver code runs in this process on this platform.
#include "platform/types.h"

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
// The code under which a C++ exception travels through a structured exception guard.
constexpr DWORD EXCEPTION_CPP_EXCEPTION = 0xE06D7363;

namespace kv::platform {

struct StructuredException {
    DWORD code;  // the exception code (GetExceptionCode in the guard)
};

}  // namespace kv::platform
