// Kernel objects inside one process: critical sections, events, waits, mutexes, semaphores, threads,
// time and the state folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/kernel.h"
#include "tests/interface/kernel.h"
#include "tests/platform/KernelTestSupport.h"

namespace {

// Closes a handle at the end of a test, whatever fails on the way.
struct Handle {
    // Public so that a test can compare it with nullptr, or set it to nullptr when it has closed
    // the handle itself and the destructor must not do so again.
    HANDLE h;
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    // Lets a Handle be passed straight to the kernel calls and stored in HANDLE arrays; ownership
    // stays with the Handle.
    operator HANDLE() const { return h; }
};

TEST(CriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // same thread again
    BOOL otherGotIt = TRUE;
    // Try instead of Enter, because a blocking call would hang the test here. Joining at once
    // makes it safe to read otherGotIt on the next line.
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt);
    LeaveCriticalSection(&cs);
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt) << "one Leave of two Enters must keep the section held";
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGotIt = TryEnterCriticalSection(&cs);
        // The thread that got the section must leave it before it ends; otherwise the section
        // would be deleted while held.
        if (otherGotIt) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGotIt);
    DeleteCriticalSection(&cs);
}

TEST(EventTest, AutoResetReleasesOneWaitPerSignal) {
    // Auto-reset and not signalled at the start. The first wait that succeeds takes the signal,
    // which is why the second of the two waits below times out.
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(event.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(SetEvent(event));  // a second signal before a wait does not count twice
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    // Manual-reset and signalled from the start: waits leave the signal in place, so only
    // ResetEvent ends it.
    Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(EventTest, SignalFromAnotherThreadWakesWaiter) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::thread signaller([&] { SetEvent(event); });
    // Works in whichever order the two threads run, since a signal set early stays until a wait
    // takes it. The limit of 10 s turns a lost wake-up into a failure instead of a hang.
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    signaller.join();
}

TEST(EventTest, NamedEventIsSharedWithinProcess) {
    Handle first(CreateEventW(nullptr, TRUE, FALSE, u"KernelTest.Event"));
    // Both creations return a usable handle, and only the last error tells a new object from an
    // existing one. It has to be read before another call can change it.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    Handle second(CreateEventW(nullptr, TRUE, FALSE, u"KernelTest.Event"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    SetEvent(first);
    // The signal was set through the other handle, so both names must lead to one object.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
}

TEST(WaitTest, AnyReportsLowestSignalledIndex) {
    Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE handles[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    // With a timeout of 0 the call above only looks at the events; this one really has to wait and
    // then give up.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(c);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(b);
    // The events are manual-reset, so c is still signalled when b is set. Of the indexes 1 and 2
    // the lower one is reported.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(WaitTest, AllTakesNothingUntilEveryObjectIsSignalled) {
    // A semaphore with one count and an auto-reset event both change when a wait takes them, so
    // the later waits can show what the wait for all consumed.
    Handle semaphore(CreateSemaphoreW(nullptr, 1, 1, nullptr));
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const HANDLE handles[] = {semaphore, event};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 20), WAIT_TIMEOUT);
    // The semaphore was not consumed by the failed wait for all.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    // Puts the count back to 1; without it the wait for all below could not succeed.
    ReleaseSemaphore(semaphore, 1, nullptr);

    std::thread signaller([&] { SetEvent(event); });
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 10000), WAIT_OBJECT_0);
    signaller.join();
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "the wait for all took the semaphore";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the wait for all reset the event";
}

TEST(WaitTest, BadArgumentsFail) {
    Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // A value that no test has been given as a handle. It stands second in withBogus, behind a
    // valid and signalled event, so the wait must check the whole array before it reports success.
    const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7FFFFFF0));
    const HANDLE withBogus[] = {event, bogus};
    const HANDLE twice[] = {event, event};
    // The cases with a count of 0 and of MAXIMUM_WAIT_OBJECTS + 1 use the array with the bad
    // handle and still expect the parameter error. The count must thus be judged before the
    // handles are read; with the large count, reading them would run past the two elements. The
    // last case names the same event twice in a wait for all, which is refused too.
    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        {2, withBogus, FALSE, ERROR_INVALID_HANDLE},
        {0, withBogus, FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, withBogus, FALSE, ERROR_INVALID_PARAMETER},
        {2, twice, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Clears the code of the previous case, so that a call which fails without setting an
        // error is noticed.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    Handle closed(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // Closes the handle behind the wrapper's back but keeps its value for the wait below. Setting
    // h to nullptr afterwards keeps the destructor from closing it a second time.
    CloseHandle(closed.h);
    EXPECT_EQ(WaitForSingleObject(closed.h, 0), WAIT_FAILED);
    closed.h = nullptr;
    EXPECT_FALSE(SetEvent(bogus));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(MutexTest, OwnerRecursesAndOthersCannotReleaseIt) {
    // The creating thread owns the mutex from the start, with a count of 1.
    Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner again: count 2
    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    DWORD otherError = 0;
    std::thread([&] {
        otherWait = WaitForSingleObject(mutex, 0);
        otherRelease = ReleaseMutex(mutex);
        // The last error belongs to each thread, so the worker has to read its own before it ends.
        otherError = GetLastError();
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] { otherWait = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "released once of twice: still owned";
    // The second release brings the count from 1 to 0, and the thread is no longer the owner; a
    // third one must fail.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(MutexTest, ThreadEndingWhileOwningAbandonsIt) {
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    // The worker takes the mutex and ends without releasing it.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    // An abandoned wait still gives ownership to the waiter, so it needs its own ReleaseMutex like
    // a normal one.
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(MutexTest, WaitForAllReportsAbandonedIndex) {
    Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    std::thread([&] { WaitForSingleObject(mutex, 0); }).join();
    const HANDLE handles[] = {event, mutex};
    // The result carries the index of the abandoned object: the event at 0 is merely signalled,
    // the mutex at 1 was left by its thread.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(SemaphoreTest, CountsDownAndRefusesToPassItsMaximum) {
    // The initial count of 3 lies above the maximum of 2, so no semaphore is made.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Handle semaphore(CreateSemaphoreW(nullptr, 2, 3, nullptr));
    // The count goes from 2 to 1 to 0, and the third wait finds nothing to take.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, &previous));  // 2 + 2 > 3
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    // The refused release added nothing at all, not even the one count that would have fitted: the
    // count was still 2 before this release made it 3.
    EXPECT_EQ(previous, 2);
}

// Shared by the thread procedures below; a test that reads it sets it to 0 first.
std::atomic<int> g_ran{0};

DWORD CountAndReturn(LPVOID parameter) {
    ++g_ran;
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter));
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    g_ran = 0;
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, CountAndReturn, reinterpret_cast<LPVOID>(UINT_PTR{42}), CREATE_SUSPENDED, &id));
    ASSERT_NE(thread.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    EXPECT_EQ(g_ran, 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // ResumeThread returns the suspend count from before the call: 1 for a thread created
    // suspended, and 0 at the end of this test, when nothing is left to resume.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(g_ran, 1);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(thread), 0u);
}

DWORD ExitEarly(LPVOID) {
    struct Marker {
        ~Marker() { ++g_ran; }  // destructors run when the thread exits early
    } marker;
    // Does not return, so the function needs no return statement. The exit has to unwind this
    // frame, or the destructor of marker would not run and g_ran would stay at 0.
    ExitThread(7);
}

TEST(ThreadTest, ExitThreadSetsExitCodeAndUnwinds) {
    g_ran = 0;
    Handle thread(CreateThread(nullptr, 0, ExitEarly, nullptr, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(g_ran, 1);
}

// Writes through a pointer to a local variable of the test, which must stay alive until the thread
// has ended; the test waits for that before it reads the value.
DWORD ReportOwnId(LPVOID parameter) {
    *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
    return 0;
}

TEST(ThreadTest, IdsAreSmallStableAndDistinct) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    // GetCurrentThread returns a pseudo handle, which must be resolved to the thread that makes
    // the call.
    EXPECT_EQ(GetThreadId(GetCurrentThread()), mine);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    DWORD seen = 0;
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, ReportOwnId, &seen, 0, &id));
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen, id);
    EXPECT_NE(seen, mine);
}

TEST(ThreadTest, DuplicatedHandleOfPseudoHandleNamesThatThread) {
    HANDLE real = nullptr;
    DWORD id = 0;
    std::thread worker([&] {
        id = GetCurrentThreadId();
        // A pseudo handle means whichever thread uses it, so the copy must be made inside the
        // worker. It is a real handle that still names the worker when the main thread uses it.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    });
    worker.join();
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(GetThreadId(real), id);
    EXPECT_EQ(WaitForSingleObject(real, 1000), WAIT_OBJECT_0) << "the ended std::thread signals its handle";
    CloseHandle(real);
}

TEST(TimeTest, TestClockDrivesTicksAndLocalTime) {
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds, so
    // 12, 6, 19 means month 12, weekday 6 and day 19.
    SYSTEMTIME fixed{2026, 12, 6, 19, 11, 46, 1, 123};
    kv::platform::Clock clock{[] { return ULONGLONG{5000000000}; }, [fixed] { return fixed; }};
    kv::platform::SetClockForTesting(&clock);
    EXPECT_EQ(GetTickCount64(), 5000000000u);
    // The tick value is chosen to exceed 32 bits: the 64-bit call returns it whole, while this one
    // wraps to 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(GetTickCount(), static_cast<DWORD>(5000000000u));
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wMonth, 12);
    EXPECT_EQ(local.wDay, 19);
    EXPECT_EQ(local.wMilliseconds, 123);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    // Only the milliseconds are compared, as they do not depend on the time zone that separates
    // local time from UTC.
    EXPECT_EQ(utc.wMilliseconds, 123);
    // The clock is a local variable, so it must be taken out before the test returns; later tests
    // then read the real time again.
    kv::platform::SetClockForTesting(nullptr);
    EXPECT_LT(GetTickCount64(), 5000000000000u);
}

TEST(TimeTest, RealClocksAgree) {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const ULONGLONG value = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts steps of 100 ns from the year 1601. The subtraction moves the start to 1970
    // and the division leaves whole seconds, which can be compared with time().
    const auto unixSeconds = static_cast<long long>((value - 116444736000000000ull) / 10000000u);
    const auto now = static_cast<long long>(time(nullptr));  // a coarser clock: may trail by a tick
    EXPECT_LE(std::llabs(now - unixSeconds), 2);
    EXPECT_GE(st.wYear, 2024);
    EXPECT_LT(st.wMilliseconds, 1000);
    const ULONGLONG before = GetTickCount64();
    Sleep(20);
    EXPECT_GE(GetTickCount64() - before, 20u);
}

// Sets or unsets environment variables for one test and puts them back.
class ScopedEnv {
public:
    // A null value unsets the variable. The name is kept as a pointer only, so it must outlive the
    // object; the tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // The flag tells a variable that was set to an empty string from one that was not set,
        // which old_ alone could not.
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

TEST(StateDirTest, FollowsEnvironmentAndIsCreated) {
    kv::test::TempStateDir temp;
    const std::string base = temp.Path();
    // TempStateDir has forced its own folder; clearing that lets StateDir consult the environment,
    // while temp still removes the folder and all below it at the end.
    kv::platform::SetStateDirForTesting("");
    {
        // Both variables are set here to show that KV_STATE_DIR wins. Its value is used as it
        // stands, whereas the two fallbacks below add a kvclient folder.
        ScopedEnv state("KV_STATE_DIR", (base + "/explicit").c_str());
        ScopedEnv xdg("XDG_STATE_HOME", (base + "/xdg").c_str());
        EXPECT_EQ(kv::platform::StateDir(), base + "/explicit");
        EXPECT_TRUE(std::filesystem::is_directory(base + "/explicit"));
    }
    {
        ScopedEnv state("KV_STATE_DIR", nullptr);
        ScopedEnv xdg("XDG_STATE_HOME", (base + "/xdg").c_str());
        EXPECT_EQ(kv::platform::StateDir(), base + "/xdg/kvclient");
    }
    {
        ScopedEnv state("KV_STATE_DIR", nullptr);
        ScopedEnv xdg("XDG_STATE_HOME", nullptr);
        // The last fallback. HOME points into the temporary folder, so the test creates nothing in
        // the user's real home.
        ScopedEnv home("HOME", (base + "/home").c_str());
        EXPECT_EQ(kv::platform::StateDir(), base + "/home/.local/state/kvclient");
        EXPECT_TRUE(std::filesystem::is_directory(base + "/home/.local/state/kvclient"));
    }
    // A forced folder comes before whatever the environment holds; the destructor of temp clears
    // it again.
    kv::platform::SetStateDirForTesting(base + "/forced");
    EXPECT_EQ(kv::platform::StateDir(), base + "/forced");
}

}  // namespace
