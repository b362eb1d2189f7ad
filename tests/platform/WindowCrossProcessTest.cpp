// Windows of another process of the same state folder (tests/support/window_child.cpp): registered messages,
// finding windows, posting integers across, stale entries of a process that died.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/messages.h"
#include "tests/platform/KernelTestSupport.h"

namespace {

// Takes the build folder from the environment if it is set and not empty. Otherwise it looks
// beside the running test program: a program at /build/tests/all leads to
// /build/tests/support/kv_window_child.
std::string WindowChildPath() {
    if (const char* dir = std::getenv("KV_TEST_BINARY_DIR"); dir && *dir) {
        return std::string(dir) + "/tests/support/kv_window_child";
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "support/kv_window_child").string();
}

// The child process, talking through its stdin and stdout; stdin closes (and the child ends) with the object.
class WindowChild {
public:
    // Starts the program with a pipe to its stdin and one from its stdout. If a pipe or the start
    // fails, pid_ stays or becomes -1, and the test notices it by the line it fails to read.
    WindowChild(const std::string& stateDir, std::vector<std::string> args) {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        // Close-on-exec keeps the parent's pipe ends out of the child. Were the child to inherit
        // the writing end of its own stdin, it would never see that input end.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
        // open in the new program.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            // An inherited state folder is dropped before the test's own is added, so that the
            // child finds one entry and no other.
            if (std::string(*entry).rfind("KV_STATE_DIR=", 0) != 0) environment.emplace_back(*entry);
        }
        environment.push_back("KV_STATE_DIR=" + stateDir);
        std::vector<char*> envp;
        // The pointers lead into the strings of environment, which must not grow from here on,
        // since growing could move them. The same holds for args below, so the program name is
        // inserted before argv is built.
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string program = WindowChildPath();
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. If it kept the writing end of the output, ReadLine
        // could never see the end of the file after the child has gone.
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }
    ~WindowChild() {
        // Closing the input is what tells the child to end, so it has to come before Wait, which
        // blocks until the child has gone.
        CloseInput();
        if (output_ >= 0) close(output_);
        Wait();
    }
    pid_t Pid() const { return pid_; }
    void CloseInput() {
        if (input_ >= 0) close(input_);
        // Marks the descriptor as closed, because the destructor calls this again and the number
        // may belong to another file by then.
        input_ = -1;
    }
    void Kill() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        // Collects the killed process at once, so it is really gone when this returns. It did not
        // exit by itself, so the exit code stays -1.
        Wait();
    }
    // The next line without its break; "(timeout)" after 10 s, "(eof)" at the end of the output.
    std::string ReadLine() {
        std::string line;
        for (;;) {
            pollfd ready{output_, POLLIN, 0};
            // The 10 seconds count for each byte, not for the whole line. What was read of a line
            // is dropped on a timeout but returned at the end of the output.
            if (poll(&ready, 1, 10000) <= 0) return "(timeout)";
            char c;
            if (read(output_, &c, 1) != 1) return line.empty() ? "(eof)" : line;
            if (c == '\n') return line;
            line += c;
        }
    }
    // May be called repeatedly: the first call collects the process and the later ones return the
    // stored code. Pid() gives -1 afterwards, so a test that needs the process id has to read it
    // before.
    int Wait() {
        if (pid_ <= 0) return exitCode_;
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
        pid_ = -1;
        return exitCode_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int exitCode_ = -1;
};

// Reads the hexadecimal number after the prefix, so "hwnd 1a2b" gives 0x1A2B. Other lines, such as
// "(timeout)" or "(eof)", give null and fail the test's assertion.
HWND ParseHandle(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0) return nullptr;
    return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoull(line.substr(prefix.size()), nullptr, 16)));
}

constexpr const char16_t* kNotifierClass = u"{7E83FCC6-E629-4f64-92D5-60E1D8767A09}";

// One message as the window procedure saw it. The origin has to be noted during the call, as it is
// asked for without naming a message.
struct Received {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool fromOtherProcess = false;
    DWORD sender = 0;
};
// A window procedure runs on the thread that owns the window, so each thread gets a list of its
// own and no lock is needed.
thread_local std::vector<Received> t_received;

LRESULT NotifierProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages from WM_USER up are recorded; those below it, such as the ones sent during
    // creation, take the default path and do not disturb the counts.
    if (message >= WM_USER) {
        t_received.push_back({message, wParam, lParam, kv::platform::IsMessageFromOtherProcess(),
                              kv::platform::MessageSenderProcessId()});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowCrossProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list belongs to the thread, not to the fixture, and would still hold the messages of
        // the test before.
        t_received.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = NotifierProc;
        wc.lpszClassName = kNotifierClass;
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    void TearDown() override {
        // The window goes before its class, which cannot be unregistered while a window uses it. A
        // test may have destroyed it already, hence the check. The state folder is a member and
        // outlives this step.
        if (own_ && IsWindow(own_)) DestroyWindow(own_);
        UnregisterClassW(kNotifierClass, nullptr);
    }
    HWND CreateOwn(LPCWSTR title) {
        own_ = CreateWindowExW(0, kNotifierClass, title, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        return own_;
    }

    // Each child is started with this folder's path; sharing it is what lets the two processes see
    // each other's windows and messages.
    kv::test::TempStateDir state_;
    HWND own_ = nullptr;
};

// Tries both orders, with names that differ in case. First this process registers and the child
// must get the same number. Then the child registers first and has ended before this process asks,
// so the number has to outlive the process that made it.
TEST_F(WindowCrossProcessTest, RegisteredMessageHasTheSameNumberInBothProcesses) {
    const UINT mine = RegisterWindowMessageW(u"KvTest.Shared");
    ASSERT_NE(mine, 0u);
    {
        WindowChild child(state_.Path(), {"register", "kvtest.SHARED"});
        EXPECT_EQ(child.ReadLine(), std::to_string(mine));
    }
    UINT childOnly = 0;
    {
        WindowChild child(state_.Path(), {"register", "KvTest.ChildFirst"});
        childOnly = static_cast<UINT>(std::stoul(child.ReadLine()));
    }
    EXPECT_NE(childOnly, mine);
    EXPECT_EQ(RegisterWindowMessageW(u"KVTEST.CHILDFIRST"), childOnly);
}

TEST_F(WindowCrossProcessTest, FindsAWindowOfAnotherProcessAndPostsIntegersToIt) {
    HWND mine = CreateOwn(u"mine");
    ASSERT_NE(mine, nullptr);
    WindowChild child(state_.Path(), {"serve", "{7E83FCC6-E629-4f64-92D5-60E1D8767A09}", "other instance"});
    const HWND theirs = ParseHandle(child.ReadLine(), "hwnd ");
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);

    // Every window of the class, this process's first, each search starting after the last one found.
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, kNotifierClass, nullptr), mine);
    EXPECT_EQ(FindWindowExW(nullptr, mine, kNotifierClass, nullptr), theirs);
    EXPECT_EQ(FindWindowExW(nullptr, theirs, kNotifierClass, nullptr), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, u"OTHER INSTANCE"), theirs);
    EXPECT_TRUE(IsWindow(theirs));
    std::vector<HWND> listed;
    // The callback captures nothing, as it has to convert to a plain function pointer; the list
    // travels in the LPARAM. Returning TRUE keeps the enumeration going.
    EnumWindows([](HWND w, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&listed));
    EXPECT_NE(std::find(listed.begin(), listed.end(), theirs), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), mine), listed.end());
    DWORD pid = 0;
    GetWindowThreadProcessId(theirs, &pid);
    EXPECT_EQ(pid, static_cast<DWORD>(child.Pid()));
    WCHAR title[32];
    // "other instance" has 14 characters; the terminator is not counted.
    EXPECT_EQ(GetWindowTextW(theirs, title, 32), 14);
    // Nothing of the other process is handed out or called: no user data, no send.
    EXPECT_EQ(GetWindowLongPtrW(theirs, GWLP_USERDATA), 0);
    EXPECT_EQ(SendMessageW(theirs, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    ASSERT_TRUE(PostMessageW(theirs, WM_USER, 0x541231, 0));
    // All 64 bits set and a negative number show that both values cross without being cut or
    // losing their sign.
    ASSERT_TRUE(PostMessageW(theirs, WM_USER + 0x65, 0xFFFFFFFFFFFFFFFFull, -5));
    std::ostringstream expected;
    // The child prints decimal numbers: WM_USER is 1024 and 0x541231 is 5509681, so the line
    // begins "got 1024 5509681 0". The sender is this process.
    expected << "got " << WM_USER << " " << 0x541231 << " 0 other=1 sender=" << GetCurrentProcessId();
    EXPECT_EQ(child.ReadLine(), expected.str());
    std::ostringstream second;
    second << "got " << WM_USER + 0x65 << " 18446744073709551615 -5 other=1 sender=" << GetCurrentProcessId();
    EXPECT_EQ(child.ReadLine(), second.str());

    // A close request from here ends the child's window; then it is gone for every search.
    ASSERT_TRUE(PostMessageW(theirs, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.ReadLine(), "done");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(IsWindow(theirs));
    EXPECT_EQ(FindWindowExW(nullptr, mine, kNotifierClass, nullptr), nullptr);
    EXPECT_FALSE(PostMessageW(theirs, WM_USER, 0x541231, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowCrossProcessTest, MessageFromAnotherProcessIsMarkedWithItsSender) {
    HWND mine = CreateOwn(u"receiver");
    ASSERT_NE(mine, nullptr);
    // Posted before the child starts, so it is first in the queue, and the two entries can be told
    // apart by their position.
    PostMessageW(mine, WM_USER + 1, 7, 8);  // one of our own first
    WindowChild child(state_.Path(),
                      {"post", "{7E83FCC6-E629-4f64-92D5-60E1D8767A09}", "receiver", "0x400", "0x541231", "0"});
    std::ostringstream posted;
    // The child looked the window up by class and title, and the handle it prints must be the one
    // this process holds.
    posted << "posted " << std::hex << reinterpret_cast<ULONG_PTR>(mine) << " 1";
    EXPECT_EQ(child.ReadLine(), posted.str());
    const DWORD childPid = static_cast<DWORD>(child.Pid());
    EXPECT_EQ(child.Wait(), 0);

    // The child's exit does not mean that its message has been handled here, so the loop
    // dispatches until two have arrived or 10 seconds are over. Each wait ends after 100 ms at
    // most, so that the deadline is looked at again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MSG msg;
    while (t_received.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
    }
    ASSERT_EQ(t_received.size(), 2u);
    EXPECT_EQ(t_received[0].message, WM_USER + 1);
    EXPECT_FALSE(t_received[0].fromOtherProcess);
    EXPECT_EQ(t_received[0].sender, 0u);
    EXPECT_EQ(t_received[1].message, WM_USER);
    EXPECT_EQ(t_received[1].wParam, 0x541231u);
    EXPECT_TRUE(t_received[1].fromOtherProcess);
    EXPECT_EQ(t_received[1].sender, childPid);
}

// The child dies without running any code of its own, so the searches must notice by themselves
// that the owner of the entry is gone.
TEST_F(WindowCrossProcessTest, WindowOfAKilledProcessIsNoLongerFound) {
    WindowChild child(state_.Path(), {"serve", "{7E83FCC6-E629-4f64-92D5-60E1D8767A09}", "doomed"});
    const HWND theirs = ParseHandle(child.ReadLine(), "hwnd ");
    ASSERT_NE(theirs, nullptr);
    ASSERT_EQ(FindWindowW(kNotifierClass, u"doomed"), theirs);
    child.Kill();  // no chance to take its entry away
    EXPECT_EQ(FindWindowW(kNotifierClass, u"doomed"), nullptr);
    EXPECT_FALSE(IsWindow(theirs));
    EXPECT_FALSE(PostMessageW(theirs, WM_USER, 0x541231, 0));
}

size_t ThreadCount() {
    size_t count = 0;
    // Linux keeps one folder under /proc/self/task for each thread of the process, so counting the
    // entries counts the threads.
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Opening the first window adds one thread, the second adds none, and the thread ends just when
// the last window goes. The counts are compared with before, so no other thread may start or end
// meanwhile.
TEST_F(WindowCrossProcessTest, ReceiverThreadEndsWithTheLastPublishedWindow) {
    // ThreadSanitizer starts a background thread of its own with the first thread a program creates.
    std::thread([] {}).join();
    const size_t before = ThreadCount();
    HWND first = CreateOwn(u"first");
    // A message-only window needs the receiver as well. The fixture does not know this one, so the
    // test has to destroy it.
    HWND second = CreateWindowExW(0, kNotifierClass, u"second", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ThreadCount(), before + 1);  // one receiver for the process, however many windows
    DestroyWindow(first);
    EXPECT_EQ(ThreadCount(), before + 1);
    DestroyWindow(second);
    // Checked right after the call, so DestroyWindow has to wait for the receiver to end and not
    // merely ask it to.
    EXPECT_EQ(ThreadCount(), before);  // nothing of this module keeps running once its windows are gone
}

}  // namespace
