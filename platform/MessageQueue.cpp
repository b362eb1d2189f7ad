// Per-thread message queues: posting, sending across threads, retrieval, dispatch, timers and modal loops.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/MessageLoopHook.h"
#include "platform/MessageQueueInternal.h"
#include "platform/WindowInternal.h"
#include "platform/dialogs.h"

namespace {

using namespace kv::platform::detail;

// g_queuesLock guards g_queues. Lock order: a queue's lock may be taken while holding g_queuesLock, never the
// other way round; the window table's lock is never held while a queue lock is taken.
std::mutex& QueuesLock() {
    // Gives each thread a message queue, made on first use and found by other threads through a
    // map keyed by thread ID. Posting and sending put work into the target's queue, raise its
    // generation and wake it. Retrieval first runs tasks and sent messages with no lock held, then
    // takes a posted message, input, the quit request or a due timer, in that order. Waiting code
    // reads the generation before it looks, so an arrival between the look and the wait is not
    // missed. A sender waits on its own queue, where the result is delivered.
    static auto* lock = new std::mutex;  // never destroyed: threads may end after static destruction began
    return *lock;
}
std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
    static auto* queues = new std::map<DWORD, std::shared_ptr<ThreadQueue>>;
    return *queues;
}

// Shared by all threads, hence atomic; SetTimer skips 0 and IDs the thread already uses.
std::atomic<UINT_PTR> g_nextThreadTimerId{0x7FF0};

// The caller holds q.lock. The raised generation is what tells a waiter that sampled it earlier
// that something changed, even if the notification came before the wait began.
void Notify(ThreadQueue& q) {
    ++q.generation;
    q.wake.notify_all();
}

// The result is guarded by the sender's queue lock, not the receiver's, because the sender waits
// on its own queue. Call it with no queue lock held: the sender's lock is taken here.
void CompleteSent(const std::shared_ptr<SentMessage>& s, LRESULT result) {
    std::lock_guard<std::mutex> lock(s->sender->lock);
    s->result = result;
    s->done = true;
    Notify(*s->sender);
}

// The calling thread's queue; it goes away with the thread, answering the sends still waiting for it and
// forgetting the thread's windows.
struct QueueOwner {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueOwner() {
        if (!queue) return;
        {
            // The queue leaves the map first, so new lookups fail. Threads that already hold a
            // pointer to it find closed set below.
            std::lock_guard<std::mutex> lock(QueuesLock());
            Queues().erase(queue->threadId);
        }
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            std::lock_guard<std::mutex> lock(queue->lock);
            queue->closed = true;
            // Taken out under the lock but answered after it is released, since CompleteSent locks
            // another queue. Each sender then gets 0 instead of waiting forever.
            pending.swap(queue->sent);
            queue->posted.clear();
            queue->input.clear();
            queue->tasks.clear();
            queue->timers.clear();
        }
        for (auto& s : pending) CompleteSent(s, 0);
        ForgetThreadWindows(queue->threadId);
    }
};
thread_local QueueOwner t_queue;

std::shared_ptr<ThreadQueue> MyQueue() {
    // Until a thread gets here it has no entry in the map, so posting to it by thread ID fails.
    if (!t_queue.queue) {
        auto q = std::make_shared<ThreadQueue>();
        q->threadId = GetCurrentThreadId();
        std::lock_guard<std::mutex> lock(QueuesLock());
        Queues()[q->threadId] = q;
        t_queue.queue = q;
    }
    return t_queue.queue;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
    // The returned pointer keeps the queue alive even if its thread ends meanwhile, so callers
    // must still check closed under the queue's lock before adding to it.
    std::lock_guard<std::mutex> lock(QueuesLock());
    auto it = Queues().find(threadId);
    return it == Queues().end() ? nullptr : it->second;
}

// ---- message context read by IsMessageFromOtherProcess / InSendMessage ----
struct Context {
    DWORD senderProcessId = 0;
    bool sent = false;
};
// A stack, because a procedure may send or dispatch further messages; when the inner call returns,
// the outer message's context is current again.
thread_local std::vector<Context> t_context;
// Answers MessageSenderProcessId when no procedure is running; 0 stands for this process.
thread_local DWORD t_lastRetrievedSender = 0;

// ---- retrieval ----
struct Filter {
    bool threadOnly = false;
    std::vector<HWND> windows;  // empty: any window
    UINT min = 0, max = 0;
    // The window and the range must both match. A range of 0 to 0 accepts every message; 0x100 to
    // 0x109 accepts 0x100 but not WM_TIMER, 0x113.
    bool Accepts(HWND window, UINT message) const {
        if (threadOnly && window != nullptr) return false;
        if (!windows.empty() && std::find(windows.begin(), windows.end(), window) == windows.end()) return false;
        return (min == 0 && max == 0) || (message >= min && message <= max);
    }
};

BOOL CollectDescendants(HWND child, LPARAM lParam) {
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(child);
    return TRUE;
}

// False with ERROR_INVALID_WINDOW_HANDLE for a window filter that names no window of this process.
bool MakeFilter(HWND window, UINT min, UINT max, Filter* filter) {
    filter->min = min;
    filter->max = max;
    // The handle value -1 asks for messages that have no window, that is, those posted to the
    // thread itself.
    if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        filter->threadOnly = true;
    } else if (window != nullptr) {
        LocalWindowInfo info;
        if (!GetLocalWindowInfo(window, &info)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        filter->windows.push_back(window);
        // The descendants are collected once, so a child created while GetMessageW is already
        // waiting is not part of its filter.
        EnumChildWindows(window, CollectDescendants, reinterpret_cast<LPARAM>(&filter->windows));
    }
    return true;
}

void RunTasks(ThreadQueue& q) {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(q.lock);
            if (q.tasks.empty()) return;
            // Moved out and run without the lock, so a task may itself post messages or queue
            // tasks; those added meanwhile run in this same loop.
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        task();
    }
}

// Runs every message other threads have sent to this one.
void HandleSentMessages(ThreadQueue& q) {
    RunTasks(q);
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard<std::mutex> lock(q.lock);
            if (q.sent.empty()) return;
            s = q.sent.front();
            q.sent.pop_front();
        }
        LocalWindowInfo info;
        LRESULT result = 0;
        // The window may have been destroyed since the send. The message is then answered with 0,
        // because the sender is blocked until CompleteSent is called.
        if (GetLocalWindowInfo(s->window, &info) && info.threadId == q.threadId && info.proc) {
            result = CallProcedureWithContext(info.proc, s->window, s->message, s->wParam, s->lParam, 0, true);
        }
        CompleteSent(s, result);
    }
}

bool HasTimerDue(const ThreadQueue& q, ULONGLONG now) {
    return std::any_of(q.timers.begin(), q.timers.end(), [&](const QueueTimer& t) { return t.due <= now; });
}

// One look at the queue: sent messages are handled, then the first matching posted message, the quit request or
// a due timer is taken.
bool TryRetrieve(ThreadQueue& q, MSG* out, const Filter& filter, bool remove, bool leaveQuit) {
    // Must come before the lock is taken: the procedures called here may post, set timers or
    // retrieve messages, all of which lock this same queue.
    HandleSentMessages(q);
    const ULONGLONG now = GetTickCount64();
    std::lock_guard<std::mutex> lock(q.lock);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!filter.Accepts(it->msg.hwnd, it->msg.message)) continue;
        // A modal loop steps over a posted WM_QUIT, leaving it for the outer loop, and goes on to
        // later messages.
        if (leaveQuit && it->msg.message == WM_QUIT) continue;
        *out = it->msg;
        if (remove) q.posted.erase(it);
        t_lastRetrievedSender = out->lPrivate;
        NoteMessageRetrieved(*out);
        return true;
    }
    for (auto it = q.input.begin(); it != q.input.end(); ++it) {
        // Works on a copy, so a peek leaves the queued entry without a window and the focus is
        // looked up afresh next time.
        MSG candidate = *it;
        // Keyboard input without a window goes to the window that has the focus when it is taken.
        if (candidate.hwnd == nullptr) candidate.hwnd = FocusOfThread(q.threadId);
        if (candidate.hwnd == nullptr) {
            if (remove) it = q.input.erase(it);
            if (it == q.input.end()) break;
            continue;
        }
        if (!filter.Accepts(candidate.hwnd, candidate.message)) continue;
        if (candidate.message >= WM_MOUSEFIRST && candidate.message <= WM_MOUSELAST && !AcceptsMouseInput(candidate.hwnd)) {
            // A hidden or disabled window (or one inside such a window) gets no mouse input, as on Windows.
            if (remove) it = q.input.erase(it);
            if (it == q.input.end()) break;
            continue;
        }
        // Input is stamped with the time it is taken, not the time it was queued.
        candidate.time = static_cast<DWORD>(now);
        *out = candidate;
        if (remove) q.input.erase(it);
        t_lastRetrievedSender = 0;
        NoteInputRetrieved(*out, remove);
        return true;
    }
    // Reached only when no posted or input message matched, so the quit request comes after them.
    // A window filter does not hold it back, but a message range without WM_QUIT does.
    if (q.quit && !leaveQuit && (filter.min == 0 && filter.max == 0 ? true : WM_QUIT >= filter.min && WM_QUIT <= filter.max)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quitCode);
        out->time = static_cast<DWORD>(now);
        if (remove) q.quit = false;
        t_lastRetrievedSender = 0;
        NoteMessageRetrieved(*out);
        return true;
    }
    // Timers come last and are turned into messages only here, so no WM_TIMER piles up in the
    // queue while the thread is busy.
    for (QueueTimer& t : q.timers) {
        if (t.due > now || !filter.Accepts(t.window, WM_TIMER)) continue;
        *out = MSG{};
        out->hwnd = t.window;
        out->message = WM_TIMER;
        out->wParam = t.id;
        // Carries the procedure's address to DispatchMessageW, which looks it up among the
        // thread's timers before calling it.
        out->lParam = reinterpret_cast<LPARAM>(t.proc);
        out->time = static_cast<DWORD>(now);
        // The next period counts from now, so missed periods collapse into one message: with a
        // period of 100, a timer due at 1000 but taken at 1350 is next due at 1450.
        if (remove) t.due = now + t.elapse;
        t_lastRetrievedSender = 0;
        NoteMessageRetrieved(*out);
        return true;
    }
    return false;
}

// Waits until something may have arrived. With timers the clock is looked at every few milliseconds, since an
// injected clock moves without telling anyone.
void WaitForArrival(ThreadQueue& q, std::uint64_t seen, std::chrono::milliseconds cap) {
    std::unique_lock<std::mutex> lock(q.lock);
    // Sent messages and tasks are tested directly as well, so any still queued end the wait at
    // once, whatever generation was seen.
    auto arrived = [&] { return q.generation != seen || !q.sent.empty() || !q.tasks.empty(); };
    // A negative cap means no limit, and only then, with no timers set, may the thread sleep until
    // it is woken.
    if (q.timers.empty() && cap.count() < 0) {
        q.wake.wait(lock, arrived);
    } else {
        auto slice = std::chrono::milliseconds(10);
        // A cap shortens the slice but never lengthens it: 5 ms waits at most 5, while 20 ms still
        // waits at most 10. Callers that need the full time must loop.
        if (cap.count() >= 0 && cap < slice) slice = cap;
        q.wake.wait_for(lock, slice, arrived);
    }
}

std::uint64_t Generation(ThreadQueue& q) {
    std::lock_guard<std::mutex> lock(q.lock);
    return q.generation;
}

bool PostTo(const std::shared_ptr<ThreadQueue>& q, const MSG& msg) {
    std::lock_guard<std::mutex> lock(q->lock);
    // An ending thread sets closed under this same lock, so a message is either refused here or
    // cleared along with the queue, never left behind in it.
    if (q->closed) return false;
    q->posted.push_back(PostedMessage{msg});
    Notify(*q);
    return true;
}

MSG MakeMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD senderProcessId) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(GetTickCount64());
    // The sender's process ID travels in lPrivate, from which retrieval and dispatch read it; 0
    // means this process.
    msg.lPrivate = senderProcessId;
    return msg;
}

}  // namespace

// ---- internal seams ----
namespace kv::platform::detail {

void EnsureThreadQueue() { MyQueue(); }

bool PostToThreadQueue(DWORD threadId, const MSG& msg, DWORD senderProcessId) {
    auto q = QueueOf(threadId);
    if (!q) return false;
    MSG copy = msg;
    // Overwrites whatever the caller's message held, so that the given sender is the one reported
    // when it is retrieved.
    copy.lPrivate = senderProcessId;
    return PostTo(q, copy);
}

void ForgetWindowMessages(DWORD threadId, HWND window) {
    auto q = QueueOf(threadId);
    if (!q) return;
    std::lock_guard<std::mutex> lock(q->lock);
    // Only posted messages and timers are dropped. Messages sent to the window stay, as their
    // senders still need an answer; HandleSentMessages gives them 0 once the window is no longer
    // found.
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                   [&](const PostedMessage& p) { return p.msg.hwnd == window; }),
                    q->posted.end());
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                   [&](const QueueTimer& t) { return t.window == window; }),
                    q->timers.end());
}

LRESULT CallProcedureWithContext(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 DWORD senderProcessId, bool sent) {
    t_context.push_back(Context{senderProcessId, sent});
    // A destructor pops the context, so the stack stays balanced even if the procedure throws.
    struct Pop {
        ~Pop() { t_context.pop_back(); }
    } pop;
    return proc(window, message, wParam, lParam);
}

void RunModalLoop(const std::function<bool()>& done, HWND dialog) {
    auto q = MyQueue();
    Filter any;
    while (!done()) {
        // Read before the queue is looked at; anything arriving after this point changes the
        // number and makes the wait below return at once.
        const std::uint64_t seen = Generation(*q);
        MSG msg;
        bool handled = false;
        // The condition is tested again before each message, since the one just dispatched may
        // have met it; the rest then stay queued for the outer loop. done runs with no queue lock
        // held, so it may take its own lock.
        while (!done() && TryRetrieve(*q, &msg, any, true, true)) {
            handled = true;
            CallGetMessageHooks(&msg, true);
            // An earlier message may have destroyed the dialog, hence the check each time round.
            // Messages the dialog handles, such as its keyboard navigation, must not be dispatched
            // again.
            if (dialog != nullptr && IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The wait is bounded, so a condition that changes without WakeModalLoops is still noticed
        // soon after.
        if (!handled && !done()) WaitForArrival(*q, seen, std::chrono::milliseconds(20));
    }
}

bool PostThreadTask(DWORD threadId, std::function<void()> task) {
    auto q = QueueOf(threadId);
    if (!q) return false;
    std::lock_guard<std::mutex> lock(q->lock);
    if (q->closed) return false;
    // Runs on the target thread the next time it handles sent messages: while retrieving messages,
    // or while waiting inside SendMessageW for another thread.
    q->tasks.push_back(std::move(task));
    Notify(*q);
    return true;
}

bool QueueInputMessage(DWORD threadId, const MSG& msg) {
    auto q = QueueOf(threadId);
    if (!q) return false;
    std::lock_guard<std::mutex> lock(q->lock);
    if (q->closed) return false;
    // Kept apart from posted messages, because its window may be unknown until it is taken and
    // posted messages go first.
    q->input.push_back(msg);
    Notify(*q);
    return true;
}

std::shared_ptr<ThreadQueue> CurrentThreadQueue() { return MyQueue(); }

// Also what a test that moved the injected clock calls, so that timers fire without waiting for the queue's
// next look at the clock.
void WakeModalLoops() {
    std::vector<std::shared_ptr<ThreadQueue>> all;
    {
        std::lock_guard<std::mutex> lock(QueuesLock());
        // The list is copied so that the map's lock is not held while each queue is locked in
        // turn; the shared pointers keep queues of ending threads valid.
        for (auto& [id, q] : Queues()) all.push_back(q);
    }
    for (auto& q : all) {
        std::lock_guard<std::mutex> lock(q->lock);
        Notify(*q);
    }
}

}  // namespace kv::platform::detail

// ---- posting ----

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr) {
        // Without a window the message goes to the calling thread's own queue, which is created if
        // needed.
        return PostTo(MyQueue(), MakeMsg(nullptr, message, wParam, lParam, 0)) ? TRUE : FALSE;
    }
    // Each top-level window gets its own copy. Failures for single windows are not reported: the
    // call returns TRUE in any case.
    if (window == HWND_BROADCAST) {
        for (HWND w : LocalTopLevelWindows()) PostMessageW(w, message, wParam, lParam);
        for (auto& remote : OtherProcessWindows()) {
            if (!remote.messageOnly) PostToOtherProcess(remote.handle, message, wParam, lParam);
        }
        return TRUE;
    }
    LocalWindowInfo info;
    if (GetLocalWindowInfo(window, &info)) {
        if (info.virtualWindow) return TRUE;  // swallowed, as a shell window would
        auto q = QueueOf(info.threadId);
        if (q && PostTo(q, MakeMsg(window, message, wParam, lParam, 0))) return TRUE;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A handle that belongs to this process but names no window any more fails here and is not
    // offered to other processes.
    if (!IsWindowHandleOfThisProcess(window) && PostToOtherProcess(window, message, wParam, lParam)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto q = QueueOf(threadId);
    // Fails for a thread that has ended, and equally for one that has not created its queue yet.
    if (!q || !PostTo(q, MakeMsg(nullptr, message, wParam, lParam, 0))) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    auto q = MyQueue();
    std::lock_guard<std::mutex> lock(q->lock);
    // Sets a flag and posts nothing, so messages already in the queue are still delivered first. A
    // second call before the flag is taken replaces the exit code.
    q->quit = true;
    q->quitCode = exitCode;
    Notify(*q);
}

// ---- sending ----

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LocalWindowInfo info;
    if (!GetLocalWindowInfo(window, &info)) {
        // Sending works only within this process; an existing window of another process is
        // reported as access denied, not as a bad handle.
        if (window != nullptr && !IsWindowHandleOfThisProcess(window) && IsWindow(window)) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        }
        return 0;
    }
    if (info.virtualWindow || info.proc == nullptr) return 0;
    auto me = MyQueue();
    // On the same thread the procedure is called directly, past anything queued, and InSendMessage
    // reports FALSE inside it.
    if (info.threadId == me->threadId) {
        return CallProcedureWithContext(info.proc, window, message, wParam, lParam, 0, false);
    }
    auto target = QueueOf(info.threadId);
    if (!target) return 0;
    // Shared by this thread and the target's queue, so it outlives whichever of them lets go
    // first.
    auto s = std::make_shared<SentMessage>();
    s->window = window;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    s->sender = me;
    {
        std::lock_guard<std::mutex> lock(target->lock);
        // Without this check a message could enter a queue that nobody empties any more, and the
        // loop below would never end.
        if (target->closed) return 0;
        target->sent.push_back(s);
        Notify(*target);
    }
    // While waiting, messages sent to this thread are handled, so two threads sending to each other go on.
    for (;;) {
        // Called with no lock held, since the procedures it runs may use this queue.
        HandleSentMessages(*me);
        std::unique_lock<std::mutex> lock(me->lock);
        if (s->done) return s->result;
        // Wakes for the result, but also for work sent to this thread, which the next round
        // handles before looking at the result again. Ordinary posted messages do not end the
        // wait.
        me->wake.wait(lock, [&] { return s->done || !me->sent.empty() || !me->tasks.empty(); });
        if (s->done) return s->result;
    }
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LocalWindowInfo info;
    // Only a window of this thread is called at once; for others the message is posted, so the
    // caller does not wait and gets no result.
    if (GetLocalWindowInfo(window, &info) && info.threadId == GetCurrentThreadId()) {
        SendMessageW(window, message, wParam, lParam);
        return TRUE;
    }
    return PostMessageW(window, message, wParam, lParam);
}

BOOL InSendMessage() { return !t_context.empty() && t_context.back().sent ? TRUE : FALSE; }

// ---- retrieval and dispatch ----

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // The error value -1 is nonzero, so a caller that only tests for zero takes it for a
        // message.
        return -1;
    }
    Filter filter;
    if (!MakeFilter(window, filterMin, filterMax, &filter)) return -1;
    auto q = MyQueue();
    for (;;) {
        const std::uint64_t seen = Generation(*q);
        if (TryRetrieve(*q, msg, filter, true, false)) {
            // Hooks are not called for WM_QUIT, here or in PeekMessageW.
            if (msg->message == WM_QUIT) return FALSE;
            CallGetMessageHooks(msg, true);
            return TRUE;
        }
        WaitForArrival(*q, seen, std::chrono::milliseconds(-1));
    }
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Filter filter;
    if (!MakeFilter(window, filterMin, filterMax, &filter)) return FALSE;
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    if (!TryRetrieve(*MyQueue(), msg, filter, remove, false)) return FALSE;
    // The hooks learn whether the message was removed, since a peeked message may be seen again.
    if (msg->message != WM_QUIT) CallGetMessageHooks(msg, remove);
    return TRUE;
}

BOOL WaitMessage() {
    auto q = MyQueue();
    const std::uint64_t seen = Generation(*q);
    MSG msg;
    // Only looks, leaving the message for the next retrieval; messages sent by other threads are
    // still handled on the way.
    if (TryRetrieve(*q, &msg, Filter{}, false, false)) return TRUE;
    WaitForArrival(*q, seen, std::chrono::milliseconds(-1));
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD sender = msg->lPrivate;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // Only a timer procedure this thread set is ever called: never an address that came with a message.
        if (sender != 0) return 0;
        auto q = MyQueue();
        TIMERPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> lock(q->lock);
            for (const QueueTimer& t : q->timers) {
                // Window, ID and procedure must all match. A timer killed or given another
                // procedure since the message was retrieved is not found, and the message does
                // nothing.
                if (t.window == msg->hwnd && t.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam) {
                    proc = t.proc;
                }
            }
        }
        if (proc == nullptr) return 0;
        t_context.push_back(Context{0, false});
        // Called after the lock is released, so the procedure may set or kill timers, including
        // its own.
        proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(GetTickCount64()));
        t_context.pop_back();
        return 0;
    }
    // Messages posted to the thread itself have no procedure to receive them, so dispatching one
    // does nothing.
    if (msg->hwnd == nullptr) return 0;
    LocalWindowInfo info;
    if (!GetLocalWindowInfo(msg->hwnd, &info) || info.proc == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (info.threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    return CallProcedureWithContext(info.proc, msg->hwnd, msg->message, msg->wParam, msg->lParam, sender, false);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto q = MyQueue();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (count > 0) {
            // A zero timeout only polls. The objects are tested before the queue, so when both are
            // ready the object's result is returned.
            const DWORD r = WaitForMultipleObjects(count, handles, waitAll, 0);
            if (r != WAIT_TIMEOUT) return r;
        }
        const std::uint64_t seen = Generation(*q);
        {
            const ULONGLONG now = GetTickCount64();
            std::lock_guard<std::mutex> lock(q->lock);
            if (!q->posted.empty() || !q->input.empty() || !q->sent.empty() || q->quit || HasTimerDue(*q, now)) {
                // Message arrival is reported as one past the last handle: with 2 handles the
                // result is WAIT_OBJECT_0 + 2. Nothing is taken from the queue.
                return WAIT_OBJECT_0 + count;
            }
        }
        std::chrono::milliseconds left(-1);
        if (milliseconds != INFINITE) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (elapsed.count() >= milliseconds) return WAIT_TIMEOUT;
            // What remains of the caller's timeout, so repeated short waits do not stretch it: 100
            // ms with 30 gone leaves 70.
            left = std::chrono::milliseconds(milliseconds) - elapsed;
        }
        // Objects are looked at again every few milliseconds; messages wake the wait at once.
        if (count > 0 && (left.count() < 0 || left > std::chrono::milliseconds(5))) left = std::chrono::milliseconds(5);
        WaitForArrival(*q, seen, left);
    }
}

// ---- timers ----

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    std::shared_ptr<ThreadQueue> q;
    if (window != nullptr) {
        LocalWindowInfo info;
        if (!GetLocalWindowInfo(window, &info) || info.virtualWindow) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A window's timers live in the queue of the thread that owns it, so only that thread may
        // set them.
        if (info.threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    q = MyQueue();
    // A period of 0 is raised to USER_TIMER_MINIMUM, 10 ms, so a timer is never due again at the
    // very moment it is taken.
    const UINT elapse = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const ULONGLONG now = GetTickCount64();
    std::lock_guard<std::mutex> lock(q->lock);
    auto existing = std::find_if(q->timers.begin(), q->timers.end(),
                                 [&](const QueueTimer& t) { return t.window == window && t.id == id; });
    // For a window timer the caller's ID is kept as it is, and using it again replaces the old
    // timer.
    if (existing == q->timers.end() && window == nullptr) {
        // A thread timer gets a new ID unless the given one names an existing thread timer.
        do {
            id = g_nextThreadTimerId++;
        } while (id == 0 || std::any_of(q->timers.begin(), q->timers.end(),
                                        [&](const QueueTimer& t) { return t.window == nullptr && t.id == id; }));
    }
    // Replacing a timer also restarts its period from now.
    QueueTimer timer{window, id, elapse, proc, now + elapse};
    if (existing != q->timers.end()) {
        *existing = timer;
    } else {
        q->timers.push_back(timer);
    }
    Notify(*q);
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    std::shared_ptr<ThreadQueue> q;
    if (window != nullptr) {
        LocalWindowInfo info;
        if (!GetLocalWindowInfo(window, &info)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Unlike SetTimer, this works from any thread of the process, by locking the owning
        // thread's queue.
        q = QueueOf(info.threadId);
    } else {
        q = MyQueue();
    }
    if (q) {
        std::lock_guard<std::mutex> lock(q->lock);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const QueueTimer& t) { return t.window == window && t.id == id; });
        if (it != q->timers.end()) {
            q->timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// ---- message context ----
namespace kv::platform {

bool IsMessageFromOtherProcess() { return MessageSenderProcessId() != 0; }

DWORD MessageSenderProcessId() {
    // Inside a procedure the innermost call decides; outside, for example between GetMessageW and
    // dispatch, the message retrieved last does.
    if (!t_context.empty()) return t_context.back().senderProcessId;
    return t_lastRetrievedSender;
}

}  // namespace kv::platform
