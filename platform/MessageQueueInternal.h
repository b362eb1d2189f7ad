#pragma once
// The threads' message queues (MessageQueue.cpp). Not for the system's code.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/messages.h"

namespace kv::platform::detail {

struct ThreadQueue;

struct SentMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;                    // guarded by the sender's queue lock
    std::shared_ptr<ThreadQueue> sender;  // woken when done
};

struct QueueTimer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    ULONGLONG due = 0;
};

struct PostedMessage {
    MSG msg{};
};

struct ThreadQueue {
    DWORD threadId = 0;
    // lock guards every field below; wake is signalled (and generation advanced) whenever something arrives.
    std::mutex lock;
    std::condition_variable wake;
    std::uint64_t generation = 0;
    std::deque<PostedMessage> posted;
    std::deque<MSG> input;  // keyboard and mouse input from the driver, after the posted messages
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<std::function<void()>> tasks;  // run on the thread like sent messages (the UI driver's requests)
    std::vector<QueueTimer> timers;
    bool quit = false;
    int quitCode = 0;
    bool closed = false;
};

// The calling thread's queue, created when it has none.
std::shared_ptr<ThreadQueue> CurrentThreadQueue();

}  // namespace kv::platform::detail
