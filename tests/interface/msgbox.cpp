/*
 * Scripts message box answers and watches boxes through one shared state: a log, the list of open
 * boxes, queued answers and a condition variable. An open box finds its log record by index, so
 * code that rebuilds or clears the log has to deal with the open boxes under the same lock.
 */
#include "tests/interface/msgbox.h"

#include <chrono>
#include <mutex>

#include "platform/MessageBoxInternal.h"
#include "platform/MessageLoopHook.h"

namespace kv::platform {

std::vector<MessageBoxRecord> MessageBoxLog() {
    detail::MessageBoxState& state = detail::TheMessageBoxState();
    std::lock_guard<std::mutex> lock(state.lock);
    return state.log;
}

void ClearMessageBoxLog() {
    detail::MessageBoxState& state = detail::TheMessageBoxState();
    std::lock_guard<std::mutex> lock(state.lock);
    // Open boxes keep their place in a fresh log so their answers still land somewhere.
    std::vector<MessageBoxRecord> kept;
    for (detail::OpenMessageBox* box : state.open) {
        kept.push_back(state.log[box->logIndex]);
        // Boxes at log positions 2 and 5 move to 0 and 1; an old index would point past the
        // shorter log.
        box->logIndex = kept.size() - 1;
    }
    state.log = std::move(kept);
}

void QueueMessageBoxAnswer(int answer) {
    detail::MessageBoxState& state = detail::TheMessageBoxState();
    std::lock_guard<std::mutex> lock(state.lock);
    state.scripted.push_back(answer);
}

bool WaitForOpenMessageBoxes(size_t count, DWORD timeoutMs) {
    detail::MessageBoxState& state = detail::TheMessageBoxState();
    std::unique_lock<std::mutex> lock(state.lock);
    // The wait gives up the lock while it sleeps, so other threads can open boxes meanwhile. A
    // count of 0 returns true at once.
    return state.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return state.open.size() >= count; });
}

size_t OpenMessageBoxCount() {
    detail::MessageBoxState& state = detail::TheMessageBoxState();
    std::lock_guard<std::mutex> lock(state.lock);
    return state.open.size();
}

void ResetMessageBoxesForTesting() {
    detail::MessageBoxState& state = detail::TheMessageBoxState();
    {
        std::lock_guard<std::mutex> lock(state.lock);
        for (detail::OpenMessageBox* box : state.open) {
            box->answered = true;
            // The default answer depends on the logged type, so this must run before the log is
            // cleared.
            box->answer = DefaultMessageBoxAnswer(state.log[box->logIndex].type);
        }
        state.open.clear();
        state.log.clear();
        state.scripted.clear();
        state.blocking = false;
    }
    state.changed.notify_all();
    detail::WakeModalLoops();
}

}  // namespace kv::platform
