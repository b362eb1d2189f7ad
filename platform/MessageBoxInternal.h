#pragma once
// The message boxes' state (MessageBox.cpp). Not for the system's code.
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include "platform/msgbox.h"

namespace kv::platform::detail {

struct OpenMessageBox {
    size_t logIndex = 0;
    bool answered = false;
    int answer = 0;
};

// lock guards every field; changed wakes waiters when a box opens or is answered.
struct MessageBoxState {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<MessageBoxRecord> log;
    std::deque<int> scripted;
    std::list<OpenMessageBox*> open;  // oldest first
    bool blocking = false;
};
MessageBoxState& TheMessageBoxState();

}  // namespace kv::platform::detail
