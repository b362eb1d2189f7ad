#pragma once
// The session the stand-in's process reports, whether its user-name lookup fails and the clock of
// the precise system time; shared by the session calls and the tests' controls of them.
#include <functional>
#include <mutex>

#include "platform/types.h"

namespace kv::platform::detail {

struct SessionState {
    std::mutex lock;  // guards every field
    DWORD session = 1;
    bool sessionFails = false;         // ProcessIdToSessionId fails with ERROR_ACCESS_DENIED
    DWORD userNameError = 0;           // GetUserNameExW fails with it while non-zero
    std::function<ULONGLONG()> clock;  // null: the real clock
};
SessionState& Session();

}  // namespace kv::platform::detail
