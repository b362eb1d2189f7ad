/*
 * Shows that an error code set on one thread is not seen by another.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/errors.h"

TEST(LastErrorTest, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts nonzero, so zero must come from the thread.
    DWORD seenByOther = 1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}
