// Windows and per-thread message queues of one process: creation, post/get/dispatch order, sends across
// threads, quit, timers on the injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/msgbox.h"
#include "tests/interface/kernel.h"
#include "tests/interface/messages.h"
#include "tests/interface/msgbox.h"
#include "tests/platform/KernelTestSupport.h"

namespace {

// One call of RecordingProc. threadId is the thread the procedure ran on, not the sender's, and
// sent holds what InSendMessage answered at that moment, which tells a message sent by another
// thread from a posted one.
struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD threadId;
    bool sent;
};

// Everything the test procedure saw; g_seenLock guards g_seen.
std::mutex g_seenLock;
// Shared by all tests and by the threads they start. SetUp empties it, so the messages that
// TearDown's own DestroyWindow calls add here do not reach the next test.
std::vector<Seen> g_seen;

// Returns a copy, so callers can loop over it without holding the lock. The limit applies to
// application messages; the four system messages named below pass whatever it is. With from =
// WM_USER + 7 a WM_USER + 5 is dropped but a WM_CREATE is kept, so callers must allow for these
// extra entries. Other system messages, WM_SIZE for one, are left out.
std::vector<Seen> SeenMessages(UINT from = WM_USER) {
    std::lock_guard<std::mutex> lock(g_seenLock);
    std::vector<Seen> out;
    for (const auto& s : g_seen) {
        if (s.message >= from || s.message == WM_TIMER || s.message == WM_DESTROY || s.message == WM_NCDESTROY ||
            s.message == WM_CREATE) {
            out.push_back(s);
        }
    }
    return out;
}

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        // The lock ends with this block, before DefWindowProcW is called. Default processing can
        // send more messages to this same procedure, as closing does with WM_DESTROY, and a
        // std::mutex locked twice by one thread would hang.
        std::lock_guard<std::mutex> lock(g_seenLock);
        g_seen.push_back({window, message, wParam, lParam, GetCurrentThreadId(), InSendMessage() != FALSE});
    }
    if (message == WM_CREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // The creation parameter becomes the window's user data, so a test can read back the
        // pointer it passed in.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        if (cs->lpCreateParams == reinterpret_cast<void*>(-1)) return -1;  // the caller asked for a refusal
    }
    // An answer that depends on wParam shows that the result came from this procedure: 21 gives
    // 42. Default processing answers 0 for such a message.
    if (message == WM_USER + 7) return static_cast<LRESULT>(wParam * 2);
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr const char16_t* kClass = u"KvTest.Recording";

// Registers the window class anew for each test and takes it away again. UnregisterClassW fails
// while a window of the class exists, so a window made on another thread, which is not in
// windows_, has to be gone before the test body ends.
class WindowMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_seenLock);
            g_seen.clear();
        }
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    void TearDown() override {
        for (HWND w : windows_) {
            // A test may have destroyed its window already; its handle stays in the list and is
            // skipped here.
            if (IsWindow(w)) DestroyWindow(w);
        }
        MSG msg;
        // The queue belongs to the thread, and the next test runs on the same one. Messages or a
        // quit request left here would turn up in that test's first peek.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        EXPECT_TRUE(UnregisterClassW(kClass, nullptr));
        kv::platform::SetClockForTesting(nullptr);
    }
    // Keeps the handle for TearDown. A failed creation returns null and is not kept. Call it on
    // the test thread only, because TearDown destroys the windows there and only the owner thread
    // may do that.
    HWND Create(LPCWSTR title = u"", void* param = nullptr, HWND parent = nullptr) {
        HWND w = CreateWindowExW(0, kClass, title, 0, 0, 0, 1, 1, parent, nullptr, nullptr, param);
        if (w) windows_.push_back(w);
        return w;
    }

    kv::test::TempStateDir state_;
    std::vector<HWND> windows_;
};

TEST_F(WindowMessagesTest, CreateKeepsClassTitleAndUserDataAndDestroySendsDestroyThenNcDestroy) {
    int marker = 0;
    HWND w = Create(u".marlo Client [Hidden]", &marker);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&marker));
    // The call answers the value it replaces, so this checks the old pointer while storing 5.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 5), reinterpret_cast<LONG_PTR>(&marker));
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 5);
    WCHAR text[64];
    // The length leaves out the terminator, while the buffer size includes it: the title has 22
    // characters, and a buffer of 6 below has room for 5 of them.
    EXPECT_EQ(GetWindowTextW(w, text, 64), 22);
    EXPECT_EQ(std::u16string(text), u".marlo Client [Hidden]");
    EXPECT_EQ(GetWindowTextW(w, text, 6), 5);  // cut to the buffer, terminated
    EXPECT_EQ(std::u16string(text), u".marl");
    EXPECT_EQ(GetClassNameW(w, text, 64), static_cast<int>(std::u16string(kClass).size()));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_EQ(FindWindowW(u"kvtest.RECORDING", nullptr), w);  // class names ignore case
    EXPECT_EQ(FindWindowW(nullptr, u".marlo Client [Hidden]"), w);

    // A class with windows cannot go.
    EXPECT_FALSE(UnregisterClassW(kClass, nullptr));
    // The error is read straight after the failing call, before another call can replace it.
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);

    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    auto seen = SeenMessages();
    // Three is the number after filtering: SeenMessages drops whatever else creation and
    // destruction send.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, WM_CREATE);
    EXPECT_EQ(seen[1].message, WM_DESTROY);
    EXPECT_EQ(seen[2].message, WM_NCDESTROY);
    EXPECT_EQ(FindWindowW(kClass, nullptr), nullptr);
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowMessagesTest, CreationFailsWhenCreateAnswersMinusOneOrClassIsUnknown) {
    // The value -1 makes RecordingProc refuse WM_CREATE. The window exists by then, so it is taken
    // down with the usual messages: the three records are WM_CREATE, WM_DESTROY and WM_NCDESTROY.
    EXPECT_EQ(Create(u"", reinterpret_cast<void*>(-1)), nullptr);
    auto seen = SeenMessages();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].message, WM_DESTROY);
    EXPECT_EQ(FindWindowW(kClass, nullptr), nullptr);

    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    // SetUp has registered this name, so a second registration answers 0. The first one stays
    // valid, and TearDown still unregisters it.
    WNDCLASSW again{};
    again.lpfnWndProc = RecordingProc;
    again.lpszClassName = kClass;
    EXPECT_EQ(RegisterClassW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST_F(WindowMessagesTest, PostedMessagesArriveInOrderThenQuitEndsTheLoop) {
    HWND a = Create(u"a");
    HWND b = Create(u"b");
    ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 1, 10));
    ASSERT_TRUE(PostMessageW(b, WM_USER + 2, 2, 20));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 3, 30));
    ASSERT_TRUE(PostMessageW(a, WM_USER + 3, 4, 40));
    // The quit request is not queued among the posted messages; it is reported once none of them
    // is left. That is why it does not count in PendingMessageCount below.
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageW(a, WM_USER + 4, 5, 50));  // posted after the quit request: still comes first

    MSG peeked;
    // PM_NOREMOVE leaves the message in place, so all five posts are still pending: four for
    // windows and one for the thread.
    ASSERT_TRUE(PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(peeked.message, WM_USER + 1u);
    EXPECT_EQ(kv::platform::PendingMessageCount(), 5u);

    std::vector<UINT> order;
    MSG msg;
    BOOL got;
    // GetMessageW answers 0 for WM_QUIT and -1 for an error. Both end the loop, so got is checked
    // afterwards to tell them apart.
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        order.push_back(msg.message);
        // A thread message has no window, so DispatchMessageW reaches no procedure with it. It
        // shows in order, which has five entries, but not in dispatched, which has four.
        if (msg.hwnd == nullptr) {
            EXPECT_EQ(msg.message, WM_APP);
            EXPECT_EQ(msg.wParam, 3u);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(got, FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_APP, WM_USER + 3, WM_USER + 4}));

    auto seen = SeenMessages(WM_USER + 1);
    std::vector<std::pair<HWND, LPARAM>> dispatched;
    for (auto& s : seen) {
        // The WM_CREATE records of both windows pass SeenMessages whatever its limit, and are
        // dropped here.
        if (s.message > WM_USER) dispatched.emplace_back(s.window, s.lParam);
    }
    EXPECT_EQ(dispatched, (std::vector<std::pair<HWND, LPARAM>>{{a, 10}, {b, 20}, {a, 40}, {a, 50}}));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // the quit was taken once
}

TEST_F(WindowMessagesTest, FiltersSelectByWindowAndRange) {
    HWND a = Create(u"a");
    HWND b = Create(u"b");
    PostMessageW(a, WM_USER + 1, 0, 0);
    PostMessageW(b, WM_USER + 2, 0, 0);
    PostMessageW(nullptr, WM_USER + 3, 0, 0);
    MSG msg;
    // The message for b is found although the one for a was posted earlier and stays queued.
    ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2u);
    // A window of -1 selects only messages without a window, which is what the post to a null
    // window made.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3u);
    // Only WM_USER + 1 is left, just below this range. The next call finds it with equal bounds,
    // as both ends are included.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 9, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, a);
}

TEST_F(WindowMessagesTest, DestroyedWindowLosesItsPendingMessages) {
    HWND a = Create(u"a");
    HWND b = Create(u"b");
    PostMessageW(a, WM_USER + 1, 0, 0);
    PostMessageW(b, WM_USER + 2, 0, 0);
    DestroyWindow(a);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // The message for a was posted first, so getting b's here shows that a's went with its window.
    EXPECT_EQ(msg.hwnd, b);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowMessagesTest, SendFromAnotherThreadRunsOnTheOwnerThreadAndReturnsTheResult) {
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> uiThread{0};
    std::thread ui([&] {
        // Stored before window is, so the test thread can rely on uiThread as soon as it sees a
        // window.
        uiThread = GetCurrentThreadId();
        HWND w = CreateWindowExW(0, kClass, u"ui", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        window = w;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        // Destroyed by its owner before the thread ends, since TearDown does not know this window.
        DestroyWindow(w);
    });
    while (window.load() == nullptr) std::this_thread::yield();

    // The test thread waits here until the UI thread, inside GetMessageW, has run RecordingProc:
    // 21 * 2 = 42.
    EXPECT_EQ(SendMessageW(window, WM_USER + 7, 21, 0), 42);
    EXPECT_EQ(SendMessageW(window, WM_USER + 7, 5, 0), 10);
    // Sends are handled before messages posted earlier, and the poster is never blocked.
    ASSERT_TRUE(PostMessageW(window, WM_USER + 8, 0, 0));
    // Posted behind WM_USER + 8, so that message is dispatched before the loop ends.
    ASSERT_TRUE(PostThreadMessageW(uiThread, WM_QUIT, 0, 0));
    ui.join();

    auto seen = SeenMessages(WM_USER + 7);
    // A lower bound, because the creation and destruction records pass the filter along with the
    // two sends and the post.
    ASSERT_GE(seen.size(), 3u);
    for (const auto& s : seen) {
        if (s.message == WM_USER + 7u) {
            EXPECT_EQ(s.threadId, uiThread.load());
            EXPECT_TRUE(s.sent);
        }
    }
    EXPECT_FALSE(IsWindow(window));
    // The UI thread is gone with its queue.
    EXPECT_FALSE(PostThreadMessageW(uiThread, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(WindowMessagesTest, SendToAThreadThatEndsWithoutAnsweringReturnsZero) {
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> release{false};
    std::thread owner([&] {
        window = CreateWindowExW(0, kClass, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        while (!release) std::this_thread::yield();  // never looks at its queue
    });
    while (window.load() == nullptr) std::this_thread::yield();
    // The send may begin before or after the owner ends. Either way the answer is 0: a waiting
    // send is released when the thread goes, and a later one meets a dead handle. Had the
    // procedure run, the answer would be 2.
    std::thread sender([&] { EXPECT_EQ(SendMessageW(window, WM_USER + 7, 1, 0), 0); });
    release = true;
    owner.join();
    sender.join();
    EXPECT_FALSE(IsWindow(window));  // the thread took its window along
}

TEST_F(WindowMessagesTest, OnlyTheOwnerThreadDestroysAWindow) {
    HWND w = Create();
    BOOL result = TRUE;
    DWORD error = 0;
    // The last error is kept per thread, so it is read on the thread that made the call. The join
    // orders both writes before the checks below.
    std::thread([&] {
        result = DestroyWindow(w);
        error = GetLastError();
    }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(w));
}

// A clock that stands still until Advance moves it. The function it installs keeps a pointer to
// this object, so the object has to outlive each thread that reads the clock; tests join their
// threads before it goes.
class FakeTicks {
public:
    FakeTicks() {
        kv::platform::Clock clock;
        clock.ticks = [this] { return now_.load(); };
        kv::platform::SetClockForTesting(&clock);
    }
    ~FakeTicks() { kv::platform::SetClockForTesting(nullptr); }
    void Advance(ULONGLONG ms) {
        now_ += ms;
        // The time moves first and the queues are woken second: a thread waiting in GetMessageW
        // has to find the new time when it looks at its timers again.
        kv::platform::WakeMessageQueuesForTesting();
    }

private:
    std::atomic<ULONGLONG> now_{1000000};
};

// Takes and dispatches all due timer messages of the window but counts only those with the given
// ID. A message of another timer is used up here and cannot be counted later. The loop ends
// because a timer fires no second time while the clock stands still.
int TimerCount(HWND window, UINT_PTR id) {
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        if (msg.wParam == id) ++count;
        DispatchMessageW(&msg);
    }
    return count;
}

TEST_F(WindowMessagesTest, TimersFireWhenTheInjectedClockReachesThemAndDoNotPileUp) {
    FakeTicks ticks;
    HWND w = Create();
    ASSERT_EQ(SetTimer(w, 1, 1000, nullptr), 1u);
    // The minimum shows in the next steps: nothing at 9 ms, one message at 10 ms.
    ASSERT_EQ(SetTimer(w, 2, 0, nullptr), 2u);  // below the minimum: runs at the minimum period
    EXPECT_EQ(TimerCount(w, 1), 0);
    ticks.Advance(9);
    EXPECT_EQ(TimerCount(w, 2), 0);
    ticks.Advance(1);
    EXPECT_EQ(TimerCount(w, 2), 1);
    EXPECT_TRUE(KillTimer(w, 2));
    // 10 + 989 = 999 ms since the start, one short of the period of timer 1; the next step reaches
    // 1000.
    ticks.Advance(989);
    EXPECT_EQ(TimerCount(w, 1), 0);
    ticks.Advance(1);
    EXPECT_EQ(TimerCount(w, 1), 1);
    ticks.Advance(5000);  // five periods missed: one message, as on Windows
    EXPECT_EQ(TimerCount(w, 1), 1);
    EXPECT_EQ(TimerCount(w, 1), 0);

    // Setting the same ID again restarts it with the new period.
    ASSERT_EQ(SetTimer(w, 1, 200, nullptr), 1u);
    ticks.Advance(200);
    EXPECT_EQ(TimerCount(w, 1), 1);
    EXPECT_TRUE(KillTimer(w, 1));
    ticks.Advance(5000);
    EXPECT_EQ(TimerCount(w, 1), 0);
    EXPECT_FALSE(KillTimer(w, 1));

    auto seen = SeenMessages();
    int dispatched = 0;
    for (const auto& s : seen) dispatched += s.message == WM_TIMER;
    // Timer 2 fired once. Timer 1 fired at 1000 ms, once for the 5000 ms jump and once after its
    // restart.
    EXPECT_EQ(dispatched, 4);
}

TEST_F(WindowMessagesTest, WaitingLoopWakesForATimerWhenTheClockMoves) {
    FakeTicks ticks;
    std::atomic<HWND> window{nullptr};
    std::atomic<int> timerMessages{0};
    std::thread ui([&] {
        HWND w = CreateWindowExW(0, kClass, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        // The timer is set before the window is published. The other way round, the clock could
        // move first, the timer would then be due 30000 ms after the new time, and the loop would
        // wait without end.
        SetTimer(w, 11, 30000, nullptr);
        window = w;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.wParam == 11) {
                ++timerMessages;
                PostQuitMessage(0);
            }
        }
        DestroyWindow(w);
    });
    while (window.load() == nullptr) std::this_thread::yield();
    // The thirty seconds pass at once, and the wake-up inside Advance gets the UI thread out of
    // GetMessageW.
    ticks.Advance(30000);
    ui.join();
    EXPECT_EQ(timerMessages, 1);
}

// A timer procedure is a plain function without a context pointer, so its counter is global and
// the test resets it first.
std::atomic<int> g_ticks{0};
void CountTick(HWND, UINT message, UINT_PTR, DWORD) {
    if (message == WM_TIMER) ++g_ticks;
}

TEST_F(WindowMessagesTest, ThreadTimerCallsItsProcedureAndForgedTimerMessagesCallNothing) {
    FakeTicks ticks;
    g_ticks = 0;
    // Without a window the system picks the timer ID, which is needed for KillTimer and for the
    // changed message below.
    const UINT_PTR id = SetTimer(nullptr, 0, 100, CountTick);
    ASSERT_NE(id, 0u);
    ticks.Advance(100);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    // The message carries the procedure in lParam, and DispatchMessageW calls it rather than a
    // window procedure.
    DispatchMessageW(&msg);
    EXPECT_EQ(g_ticks, 1);

    // A WM_TIMER whose lParam names a procedure that no timer of this thread has is not called.
    MSG forged = msg;
    forged.wParam = id + 1;
    DispatchMessageW(&forged);
    EXPECT_EQ(g_ticks, 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(WindowMessagesTest, ModalMessageBoxKeepsTheThreadsMessagesFlowing) {
    HWND w = Create();
    kv::platform::ResetMessageBoxesForTesting();
    kv::platform::SetMessageBoxBlocking(true);
    std::thread answerer([&] {
        // Waits until the box is open, so what follows reaches the test thread while it is inside
        // MessageBoxW.
        ASSERT_TRUE(kv::platform::WaitForOpenMessageBoxes(1, 5000));
        PostMessageW(w, WM_USER + 5, 0, 0);  // handled while the box is open
        // This returns only if the test thread handles sends while the box is open. The box is
        // answered afterwards, so otherwise both threads would wait for each other.
        EXPECT_EQ(SendMessageW(w, WM_USER + 7, 4, 0), 8);
        kv::platform::AnswerMessageBox(IDOK);
    });
    PostQuitMessage(3);  // a quit request stays for the outer loop
    EXPECT_EQ(MessageBoxW(w, u"Operation is not allowed.", nullptr, MB_OK), IDOK);
    answerer.join();
    // The posted message may have been handled inside the box or still wait; the quit is still there.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    EXPECT_EQ(msg.wParam, 3u);
    bool sawPosted = false;
    for (const auto& s : SeenMessages()) sawPosted |= s.message == WM_USER + 5u;
    EXPECT_TRUE(sawPosted);
    kv::platform::ResetMessageBoxesForTesting();
}

TEST_F(WindowMessagesTest, RegisteredMessagesAreStablePerNameAndIgnoreCase) {
    const UINT taskbar = RegisterWindowMessageW(u"TaskbarCreated");
    // Registered messages lie between 0xC000 and 0xFFFF, apart from the WM_USER and WM_APP ranges.
    ASSERT_GE(taskbar, 0xC000u);
    ASSERT_LE(taskbar, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW(u"taskbarcreated"), taskbar);
    const UINT other = RegisterWindowMessageW(u"KvTest.Other");
    EXPECT_NE(other, taskbar);
    EXPECT_GE(other, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A name of 256 characters is refused with 0, like the empty one.
    EXPECT_EQ(RegisterWindowMessageW(std::u16string(256, u'x').c_str()), 0u);
}

TEST_F(WindowMessagesTest, MessageOnlyWindowsAreFoundOnlyUnderHwndMessage) {
    HWND top = Create(u"same");
    HWND hidden = CreateWindowExW(0, kClass, u"same", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(hidden, nullptr);
    // This window was made without Create, so it is added by hand; otherwise it would still exist
    // when TearDown unregisters the class.
    windows_.push_back(hidden);
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, kClass, u"same"), top);
    // The search goes on after top and finds nothing, although hidden has the same class and
    // title.
    EXPECT_EQ(FindWindowExW(nullptr, top, kClass, u"same"), nullptr);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, kClass, u"same"), hidden);
    EXPECT_TRUE(PostMessageW(hidden, WM_USER + 1, 0, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, hidden, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, hidden);
}

TEST_F(WindowMessagesTest, DefaultProcessingClosesOnSystemCloseAndKeepsText) {
    HWND w = Create(u"before");
    ASSERT_TRUE(SetWindowTextW(w, u"after"));
    WCHAR text[16];
    GetWindowTextW(w, text, 16);
    EXPECT_EQ(std::u16string(text), u"after");
    // Titles are compared without regard to case, like class names.
    EXPECT_EQ(FindWindowW(kClass, u"AFTER"), w);
    // Default processing turns the command into WM_CLOSE, and the default for that destroys the
    // window. All of it happens inside this call, as the window belongs to the calling thread.
    SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowMessagesTest, ShowWindowRecordsStateAndReportsMinimize) {
    HWND w = Create();
    EXPECT_FALSE(IsWindowVisible(w));
    // The result tells whether the window was visible before, not whether the call worked: false
    // here, true for the minimize below.
    EXPECT_FALSE(ShowWindow(w, SW_SHOWNORMAL));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_TRUE(ShowWindow(w, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(w));
    ShowWindow(w, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(w));
    bool sawMinimized = false;
    {
        // SeenMessages leaves out WM_SIZE, so the records are read directly, under their lock.
        std::lock_guard<std::mutex> lock(g_seenLock);
        for (const auto& s : g_seen) sawMinimized |= s.message == WM_SIZE && s.wParam == SIZE_MINIMIZED;
    }
    EXPECT_TRUE(sawMinimized);
}

}  // namespace
