/*
 * Wakes waiting message loops and counts the calling thread's posted messages, reading its queue
 * under that queue's own lock.
 */
#include "tests/interface/messages.h"

#include <mutex>

#include "platform/MessageLoopHook.h"
#include "platform/MessageQueueInternal.h"

namespace kv::platform {

void WakeMessageQueuesForTesting() { detail::WakeModalLoops(); }

size_t PendingMessageCount() {
    auto q = detail::CurrentThreadQueue();
    std::lock_guard<std::mutex> lock(q->lock);
    return q->posted.size();
}

}  // namespace kv::platform
