// Thread priorities below normal reach the scheduler (the thread's nice value), so that background
// work gives way to the threads others wait for.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/errors.h"
#include "platform/kernel.h"

TEST(ThreadPriorityTest, APriorityBelowNormalIsTheThreadsOwnAndReadsBack) {
    const struct {
        int set;
        int read;
    } cases[] = {{THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_BELOW_NORMAL},
                 {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_LOWEST},
                 {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_IDLE}};
    for (const auto& c : cases) {
        int seen = 0;
        int neighbour = 0;
        std::thread worker([&] {
            EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), c.set));
            seen = GetThreadPriority(GetCurrentThread());
        });
        worker.join();
        std::thread other([&] { neighbour = GetThreadPriority(GetCurrentThread()); });
        other.join();
        EXPECT_EQ(c.read, seen);
        EXPECT_EQ(THREAD_PRIORITY_NORMAL, neighbour);  // the process and its other threads keep theirs
    }
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(GetCurrentThread()));
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(reinterpret_cast<HANDLE>(0x12345678), THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}
