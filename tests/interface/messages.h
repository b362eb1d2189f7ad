#pragma once
// The message queues as tests look at them.
#include <cstddef>

#include "platform/messages.h"

namespace kv::platform {

// Wakes every thread waiting for messages, so that a test that moved the injected clock sees its timers fire
// without waiting for the queue's next look at the clock.
void WakeMessageQueuesForTesting();
// Messages currently posted to the calling thread's queue (the quit request not included).
size_t PendingMessageCount();

}  // namespace kv::platform
