// Named mutexes and semaphores shared with a second process (tests/support/kernel_child.cpp).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/kernel.h"
#include "tests/platform/KernelTestSupport.h"

namespace {

using kv::test::KernelChild;

// Exercises named mutexes and semaphores between threads of this process and between this process
// and a child program. A child is started with a state folder, an action and an object name, and
// reports its outcome as a line of text; the helper below turns wait results and error codes into
// the same decimal form. Reading a child's line also serves as synchronisation, because it proves
// the child has reached that step. Where a child has to hold an object for a while, WriteLine
// tells it to go on.
std::string Result(DWORD value) { return std::to_string(value); }

class NamedObjectsTest : public ::testing::Test {
protected:
    // Gives each test its own state folder, so names such as KVCLNTLOG that several tests use do
    // not meet objects left by another test.
    kv::test::TempStateDir state_;
};

TEST_F(NamedObjectsTest, MutexOpenedTwiceIsOneMutex) {
    HANDLE first = CreateMutexW(nullptr, TRUE, u"Test.Shared");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexW(nullptr, TRUE, u"Test.Shared");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    DWORD otherWait = 0;
    // The wait has to come from another thread: a mutex is recursive for its owner, so waiting on
    // this thread would succeed at once and prove nothing.
    std::thread([&] { otherWait = WaitForSingleObject(second, 30); }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "threads of one process must exclude each other";
    // initialOwner of the second create was ignored, as for an existing mutex: one release frees it.
    EXPECT_TRUE(ReleaseMutex(second));
    std::thread([&] {
        otherWait = WaitForSingleObject(first, 0);
        // Ownership belongs to the thread that waited, so the release must happen here. If the
        // thread ended as owner, the mutex would be abandoned.
        if (otherWait == WAIT_OBJECT_0) ReleaseMutex(first);
    }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(NamedObjectsTest, MutexExcludesAnotherProcess) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"KVCLNTLOG");
    ASSERT_NE(mutex, nullptr);
    {
        KernelChild child(state_.Path(), "try-mutex", "KVCLNTLOG");
        ASSERT_TRUE(child.Started());
        // The child prints the wait result as a number, so a timeout arrives as "258".
        EXPECT_EQ(child.ReadLine(), Result(WAIT_TIMEOUT));
    }
    ASSERT_TRUE(ReleaseMutex(mutex));
    {
        KernelChild child(state_.Path(), "try-mutex", "KVCLNTLOG");
        EXPECT_EQ(child.ReadLine(), Result(WAIT_OBJECT_0));
    }
    CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, MutexKeepsProcessesOutOfEachOthersUpdates) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Test.Counter");  // held until both children are waiting
    KernelChild first(state_.Path(), "count-under-mutex", "Test.Counter");
    KernelChild second(state_.Path(), "count-under-mutex", "Test.Counter");
    // Lets both children go at about the same time, which makes their updates compete.
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(first.ReadLine(), "done");
    EXPECT_EQ(second.ReadLine(), "done");
    long value = 0;
    std::ifstream(state_.Path() + "/counter") >> value;
    // 400 is the total of both children. If one read the counter while the other was between its
    // read and its write, an increment would vanish and the total would be smaller.
    EXPECT_EQ(value, 400) << "an update was lost: both processes held the mutex at once";
    CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, WaitOnMutexHeldByAnotherProcessTimesOutThenSucceeds) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Test.Held");
    KernelChild child(state_.Path(), "hold-mutex", "Test.Held");
    ASSERT_EQ(child.ReadLine(), "owned " + Result(WAIT_OBJECT_0));
    // A zero timeout polls and a short one really waits; both must respect an owner in another
    // process.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(mutex, 30), WAIT_TIMEOUT);
    child.WriteLine();
    // The ten seconds are an upper bound, not a delay: the wait ends as soon as the child lets go.
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(child.ReadLine(), "released");
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, WaitForAllHoldsNamedMutexOnlyWithTheRest) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Test.All");
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const HANDLE both[] = {mutex, event};
    // The mutex is free but the event is not set, so the wait cannot complete. It must not keep
    // the mutex it could have had, which the child checks next.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(KernelChild(state_.Path(), "try-mutex", "Test.All").ReadLine(), Result(WAIT_OBJECT_0))
        << "a wait for all that timed out kept the mutex";
    SetEvent(event);
    // Now both can be had at once: the auto-reset event is consumed and this thread owns the
    // mutex, so the next child times out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(KernelChild(state_.Path(), "try-mutex", "Test.All").ReadLine(), Result(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(event);
    CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, MutexOfDeadProcessIsTakenOverAsAbandoned) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"KVCLNTLOG");
    KernelChild child(state_.Path(), "abandon-mutex", "KVCLNTLOG");
    ASSERT_EQ(child.ReadLine(), "owned " + Result(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    child.WriteLine();  // the child dies without releasing
    // WAIT_ABANDONED still grants ownership; it only adds that the previous owner ended without
    // releasing. The waiter must therefore release as usual.
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED);
    EXPECT_EQ(child.ExitStatus(), 3);
    // Taken over: this process owns it now and another process is kept out.
    {
        KernelChild other(state_.Path(), "try-mutex", "KVCLNTLOG");
        EXPECT_EQ(other.ReadLine(), Result(WAIT_TIMEOUT));
    }
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "a released mutex is no longer abandoned";
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, MutexOfEndedThreadIsAbandonedForOtherProcessesToo) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Test.ThreadGone");
    // join guarantees that the owning thread has ended before the child tries the mutex. This
    // process lives on and keeps its handle, so the name survives with an abandoned owner.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(KernelChild(state_.Path(), "try-mutex", "Test.ThreadGone").ReadLine(), Result(WAIT_ABANDONED));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the child released it properly";
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, MutexLeftByProcessThatWasItsLastUserStartsAfresh) {
    {
        KernelChild child(state_.Path(), "abandon-mutex", "Test.Gone");
        ASSERT_EQ(child.ReadLine(), "owned " + Result(WAIT_OBJECT_0));
        child.WriteLine();
        // Waits for the child's end before the mutex is created. No handle is open here meanwhile,
        // unlike in the tests above, so nothing carries the abandoned state over.
        EXPECT_EQ(child.ExitStatus(), 3);
    }
    // On Windows the mutex went away with its last handle; a new one of that name is new, not abandoned.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Test.Gone");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, SemaphoreCountIsSharedWithAnotherProcess) {
    // Count 1 of at most 2. The first child takes it and exits without the count coming back,
    // since semaphores have no owner, so the second child times out.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 2, u"Test.Refresh");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(KernelChild(state_.Path(), "take-semaphore", "Test.Refresh").ReadLine(), Result(WAIT_OBJECT_0));
    EXPECT_EQ(KernelChild(state_.Path(), "take-semaphore", "Test.Refresh").ReadLine(), Result(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    // The number is the count before the release: 0 becomes 1, which the wait below takes again.
    EXPECT_EQ(KernelChild(state_.Path(), "release-semaphore", "Test.Refresh").ReadLine(), "released 0");
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    // Raises the count from 0 to its maximum of 2, so one more release by the child would make 3
    // and is refused.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, nullptr));
    EXPECT_EQ(KernelChild(state_.Path(), "release-semaphore", "Test.Refresh").ReadLine(),
              "failed " + Result(ERROR_TOO_MANY_POSTS));
    CloseHandle(semaphore);
}

TEST_F(NamedObjectsTest, SemaphoreExistsOnlyWhileSomeoneHasItOpen) {
    EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Test.Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 5, u"Test.Count");
    // Asks for an initial count of 5 but gets the existing semaphore, whose count is 0; the wait
    // below would succeed if the new count had been applied.
    HANDLE again = CreateSemaphoreW(nullptr, 5, 5, u"Test.Count");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT) << "an existing semaphore keeps its count";
    CloseHandle(again);
    CloseHandle(semaphore);
    EXPECT_EQ(KernelChild(state_.Path(), "take-semaphore", "Test.Count").ReadLine(),
              "open-failed " + Result(ERROR_FILE_NOT_FOUND));
    // Re-created after the last close: the new creator's count holds, not the old one's.
    semaphore = CreateSemaphoreW(nullptr, 1, 1, u"Test.Count");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    CloseHandle(semaphore);
}

TEST_F(NamedObjectsTest, StateFoldersKeepNamesApart) {
    HANDLE here = CreateMutexW(nullptr, TRUE, u"Test.Folder");
    kv::test::TempStateDir other;  // switches the state folder
    HANDLE there = CreateMutexW(nullptr, FALSE, u"Test.Folder");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD otherWait = 0;
    std::thread([&] {
        // This thread does not own the mutex held by the main thread. If both folders shared the
        // name, the wait would time out.
        otherWait = WaitForSingleObject(there, 0);
        if (otherWait == WAIT_OBJECT_0) ReleaseMutex(there);
    }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    CloseHandle(there);
    // The first handle still refers to its own mutex although the state folder has been switched
    // since it was opened.
    EXPECT_TRUE(ReleaseMutex(here));
    CloseHandle(here);
}

TEST_F(NamedObjectsTest, OverlongNameIsRefused) {
    // One unit more than MAX_PATH, that is 261. The name below has 7 + 200 = 207 units and stays
    // under the limit.
    const std::u16string name(MAX_PATH + 1, u'x');
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // Long but allowed names with characters a file name cannot hold still work.
    const std::u16string odd = u"Global\\" + std::u16string(200, u'/');
    HANDLE mutex = CreateMutexW(nullptr, FALSE, odd.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

}  // namespace
