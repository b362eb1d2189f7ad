// The event-driven worker thread: event array, start and stop, dispatch of the wait's results.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/KvThread.h"
#include "LogTestSupport.h"

namespace {

// Waits for a condition that another thread makes true; fails the test after a generous bound
// (the bound only catches a hang, it times nothing).
bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        Sleep(1);
    }
    return condition();
}

struct Call {
    char kind;  // 'e' event, 't' timeout, 'f' wait failed
    DWORD index;
    HANDLE event;
};

// Records every handler call; what each handler returns, and an optional action run inside
// OnEvent, are set by the test before the thread starts.
class RecordingThread : public CKvThread {
public:
    explicit RecordingThread(DWORD stopTimeoutMs = kDefaultStopTimeoutMs) : CKvThread(stopTimeoutMs) {}
    ~RecordingThread() override { StopThread(); }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    bool WaitForCalls(std::size_t count) {
        return WaitUntil([&] { return Calls().size() >= count; });
    }

    using CKvThread::GetWaitTimeout;
    using CKvThread::SetWaitTimeout;

    bool eventResult = true;
    bool timeoutResult = true;
    bool useDefaultTimeout = false;
    bool useDefaultWaitFailed = false;
    std::function<void(RecordingThread&)> insideEvent;

protected:
    bool OnEvent(DWORD index, HANDLE event) override {
        if (insideEvent) insideEvent(*this);
        Record({'e', index, event});
        return eventResult;
    }
    bool OnTimeout() override {
        Record({'t', 0, nullptr});
        return useDefaultTimeout ? CKvThread::OnTimeout() : timeoutResult;
    }
    bool OnWaitFailed() override {
        Record({'f', 0, nullptr});
        return useDefaultWaitFailed ? CKvThread::OnWaitFailed() : true;
    }

private:
    void Record(const Call& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

TEST(KvThreadTest, EventArrayHoldsTheStopEventAndTheUserEvents) {
    RecordingThread thread;
    EXPECT_FALSE(thread.CreateEvents(0));
    EXPECT_EQ(0u, thread.GetEventCount());
    EXPECT_EQ(INVALID_HANDLE_VALUE, thread.GetEvent(0));
    EXPECT_FALSE(thread.CreateEvents(MAXIMUM_WAIT_OBJECTS));  // one wait could not take them all

    ASSERT_TRUE(thread.CreateEvents(3));
    EXPECT_EQ(3u, thread.GetEventCount());
    const HANDLE first = thread.GetEvent(0);
    const HANDLE last = thread.GetEvent(2);
    EXPECT_NE(nullptr, last);
    EXPECT_NE(INVALID_HANDLE_VALUE, last);
    EXPECT_NE(first, last);
    EXPECT_EQ(INVALID_HANDLE_VALUE, thread.GetEvent(3));
    // Auto-reset and not signalled at first.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(last, 0));
    ASSERT_TRUE(SetEvent(last));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(last, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(last, 0));

    // A new array closes the old one.
    ASSERT_TRUE(thread.CreateEvents(1));
    EXPECT_EQ(1u, thread.GetEventCount());
    EXPECT_FALSE(SetEvent(first));
    EXPECT_FALSE(SetEvent(last));
}

TEST(KvThreadTest, StartWithoutEventsRunsUntilStoppedAndRefusesASecondStart) {
    RecordingThread thread;
    ASSERT_TRUE(thread.StartThread());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(0u, thread.GetEventCount());
    EXPECT_FALSE(thread.StartThread());
    EXPECT_FALSE(thread.CreateEvents(2));  // the thread object exists
    thread.StopThread();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.Calls().empty());
    // Usable again after the stop.
    ASSERT_TRUE(thread.CreateEvents(1));
    ASSERT_TRUE(thread.StartThread());
    EXPECT_TRUE(thread.IsRunning());
}

TEST(KvThreadTest, EachSignalOfAUserEventCallsOnEventOnceWithItsNumberAndHandle) {
    RecordingThread thread;
    ASSERT_TRUE(thread.CreateEvents(2));
    const HANDLE second = thread.GetEvent(1);
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(SetEvent(second));
    ASSERT_TRUE(thread.WaitForCalls(1));
    ASSERT_TRUE(SetEvent(thread.GetEvent(0)));
    ASSERT_TRUE(thread.WaitForCalls(2));
    ASSERT_TRUE(SetEvent(second));
    ASSERT_TRUE(thread.WaitForCalls(3));
    thread.StopThread();

    const auto calls = thread.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ('e', calls[0].kind);
    EXPECT_EQ(1u, calls[0].index);
    EXPECT_EQ(second, calls[0].event);
    EXPECT_EQ(0u, calls[1].index);
    EXPECT_EQ(1u, calls[2].index);
}

TEST(KvThreadTest, HandlerReturningFalseEndsTheLoopButKeepsTheEventsUntilStop) {
    RecordingThread thread;
    thread.eventResult = false;
    ASSERT_TRUE(thread.CreateEvents(1));
    const HANDLE event = thread.GetEvent(0);
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(1u, thread.Calls().size());
    EXPECT_EQ(event, thread.GetEvent(0));
    EXPECT_TRUE(SetEvent(event));          // still open
    EXPECT_FALSE(thread.StartThread());     // the thread object stays until StopThread
    EXPECT_FALSE(thread.CreateEvents(1));
    thread.StopThread();
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(0u, thread.GetEventCount());
    EXPECT_TRUE(thread.StartThread());
}

TEST(KvThreadTest, DefaultTimeoutHandlerKeepsWaitingAndAHandlerCanChangeTheTimeout) {
    RecordingThread thread;
    thread.useDefaultTimeout = true;
    thread.insideEvent = [](RecordingThread& self) { self.SetWaitTimeout(1); };
    ASSERT_TRUE(thread.CreateEvents(1));
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(SetEvent(thread.GetEvent(0)));  // switches the loop to 1 ms waits
    ASSERT_TRUE(thread.WaitForCalls(4));
    EXPECT_TRUE(thread.IsRunning());
    const auto calls = thread.Calls();
    EXPECT_EQ('e', calls[0].kind);
    EXPECT_EQ('t', calls[3].kind);
    EXPECT_EQ(1u, thread.GetWaitTimeout());
    thread.StopThread();
    EXPECT_EQ(INFINITE, thread.GetWaitTimeout());
    thread.StopThread();  // on a stopped object: nothing to stop, nothing closed twice
    EXPECT_EQ(INFINITE, thread.GetWaitTimeout());
}

TEST(KvThreadTest, TimeoutHandlerReturningFalseEndsTheLoop) {
    RecordingThread thread;
    thread.timeoutResult = false;
    thread.SetWaitTimeout(1);
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(1u, thread.Calls().size());
}

TEST(KvThreadTest, DefaultWaitFailedHandlerEndsTheLoop) {
    RecordingThread thread;
    thread.useDefaultWaitFailed = true;
    ASSERT_TRUE(thread.CreateEvents(1));
    ASSERT_TRUE(CloseHandle(thread.GetEvent(0)));  // the wait cannot take a closed handle
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }));
    const auto calls = thread.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ('f', calls[0].kind);
}

class KvThreadLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_state.ConfigureLog(1);
        theDebugLog.ReloadForTesting();
    }
    void TearDown() override {
        kv::test::TestStateFolder nothingConfigured;
        theDebugLog.ReloadForTesting();
    }
    std::vector<std::string> LoggedMessages() {
        std::vector<std::string> messages;
        if (!std::filesystem::exists(m_state.LogPath())) return messages;
        for (const auto& line : kv::test::SplitLines(kv::test::ReadLogText(m_state.LogPath()))) {
            const auto at = line.find(u"] ");
            messages.push_back(kv::test::Narrow(at == std::u16string::npos ? line : line.substr(at + 2)));
        }
        return messages;
    }
    kv::test::TestStateFolder m_state;
};

TEST_F(KvThreadLogTest, StopFromInsideItsOwnHandlerIsRefusedAndChangesNothing) {
    RecordingThread thread;
    std::atomic<bool> runningInside{false};
    std::atomic<DWORD> countInside{0};
    thread.insideEvent = [&](RecordingThread& self) {
        self.SetWaitTimeout(1234);
        self.StopThread();
        runningInside = self.IsRunning();
        countInside = self.GetEventCount();
    };
    ASSERT_TRUE(thread.CreateEvents(1));
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(SetEvent(thread.GetEvent(0)));
    ASSERT_TRUE(thread.WaitForCalls(1));
    EXPECT_TRUE(runningInside);
    EXPECT_EQ(1u, countInside.load());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(1234u, thread.GetWaitTimeout());
    thread.StopThread();
    EXPECT_EQ(std::vector<std::string>{"Thread is not allowed to kill itself."}, LoggedMessages());
}

// Shared with a handler that blocks until the test releases it.
struct Latch {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Its handler blocks on a latch outside the object and touches no member after it has blocked,
// as a derived class's handler stuck in a driver or a registry call would.
class StuckThread : public CKvThread {
public:
    StuckThread(Latch& latch, DWORD stopTimeoutMs) : CKvThread(stopTimeoutMs), m_latch(&latch) {}
    ~StuckThread() override { StopThread(); }

protected:
    bool OnEvent(DWORD, HANDLE) override {
        Latch& latch = *m_latch;
        std::unique_lock<std::mutex> held(latch.lock);
        latch.entered = true;
        latch.changed.notify_all();
        latch.changed.wait(held, [&] { return latch.released; });
        return true;
    }

private:
    Latch* m_latch;
};

// A handler that does not return within the stop timeout: the stop logs, gives the thread up and
// returns; the object can be destroyed while the handler still runs, and when the handler finally
// returns the thread ends without touching the object (ASan sees any touch) and closes its events.
TEST_F(KvThreadLogTest, ThreadThatDoesNotStopInTimeIsGivenUpSafely) {
    Latch latch;
    HANDLE event = nullptr;
    {
        StuckThread thread(latch, 20);
        ASSERT_TRUE(thread.CreateEvents(1));
        event = thread.GetEvent(0);
        ASSERT_TRUE(thread.StartThread());
        ASSERT_TRUE(SetEvent(event));
        {
            std::unique_lock<std::mutex> held(latch.lock);
            latch.changed.wait(held, [&] { return latch.entered; });
        }
        thread.StopThread();
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(0u, thread.GetEventCount());
        EXPECT_TRUE(SetEvent(event));  // the stuck thread still holds its events
    }
    EXPECT_EQ(std::vector<std::string>{"Have to terminate thread!"}, LoggedMessages());
    {
        std::lock_guard<std::mutex> guard(latch.lock);
        latch.released = true;
    }
    latch.changed.notify_all();
    EXPECT_TRUE(WaitUntil([&] { return !SetEvent(event); }));  // its last reference closed the events
}

}  // namespace
