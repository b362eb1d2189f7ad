/*
 * Checks the table that maps HANDLE values to shared kernel objects: registering, looking up,
 * closing and unregistering, from one thread and from several. The tests register CountingObject
 * instances, whose Close adds one to an int the test owns, so a test can tell whether and how
 * often the table closed its object. That int is held by pointer and must outlive the object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/kernel.h"
#include "tests/interface/HandleTable.h"

namespace {

struct CountingObject : kv::platform::KernelObject {
    explicit CountingObject(int* closes) : closes_(closes) {}
    bool Close() override {
        ++*closes_;
        return true;
    }
    int* closes_;
};

}  // namespace

TEST(HandleTableTest, HandlesAreDistinctAndNotPseudoHandles) {
    std::set<HANDLE> seen;
    int closes = 0;
    for (int i = 0; i < 100; ++i) {
        HANDLE h = kv::platform::RegisterHandle(std::make_shared<CountingObject>(&closes));
        EXPECT_NE(h, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 4, 0u);
        // Each handle is closed before the next is registered, so the set also catches a table
        // that gives a freed value out again.
        EXPECT_TRUE(seen.insert(h).second) << "handle value reused";
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(closes, 100);
}

TEST(HandleTableTest, ObjectClosesWithItsLastHandle) {
    int closes = 0;
    auto object = std::make_shared<CountingObject>(&closes);
    HANDLE first = kv::platform::RegisterHandle(object);
    HANDLE second = kv::platform::RegisterHandle(object);
    EXPECT_EQ(kv::platform::LookupHandleAs<CountingObject>(second), object);
    EXPECT_TRUE(CloseHandle(first));
    // The object still has its second handle, so closing the first only makes that one handle
    // unknown.
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(kv::platform::LookupHandle(first), nullptr);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(closes, 1);
}

TEST(HandleTableTest, UnknownHandles) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x7777770)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(kv::platform::RegisterHandle(nullptr), nullptr);
    int closes = 0;
    HANDLE h = kv::platform::RegisterHandle(std::make_shared<CountingObject>(&closes));
    EXPECT_TRUE(kv::platform::UnregisterHandle(h));
    EXPECT_FALSE(kv::platform::UnregisterHandle(h));
    // UnregisterHandle drops the entry without calling Close on the object; CloseHandle would have
    // made this 1.
    EXPECT_EQ(closes, 0);
}

TEST(HandleTableTest, ConcurrentRegisterAndClose) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::vector<HANDLE>> handles(kThreads);
    std::vector<int> closes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread touches only its own slots, closes[t] and handles[t], and the outer
                // vectors already have their full size, so the test needs no lock of its own.
                HANDLE h = kv::platform::RegisterHandle(std::make_shared<CountingObject>(&closes[t]));
                handles[t].push_back(h);
                if (i % 2 == 0) CloseHandle(h);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<HANDLE> all;
    for (int t = 0; t < kThreads; ++t) {
        // The threads closed the even i, 250 of 500; the loop below closes the 250 odd ones.
        EXPECT_EQ(closes[t], kPerThread / 2);
        for (int i = 0; i < kPerThread; ++i) {
            EXPECT_TRUE(all.insert(handles[t][i]).second);
            if (i % 2 == 1) {
                EXPECT_TRUE(CloseHandle(handles[t][i]));
            }
        }
        EXPECT_EQ(closes[t], kPerThread);
    }
}
