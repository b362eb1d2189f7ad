#pragma once
// The table of the processes this process started, shared by the process calls and the tests'
// controls of it.
#include <sys/types.h>

#include <mutex>
#include <vector>

#include "platform/process.h"

namespace kv::platform::detail {

struct ProcessTable {
    std::mutex lock;  // guards everything below
    std::vector<StartedProcess> started;
    std::vector<pid_t> unreaped;  // ended handles of processes still running: reaped later
};
ProcessTable& Processes();

}  // namespace kv::platform::detail
