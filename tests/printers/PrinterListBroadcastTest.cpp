// Telling others that the printer list changed: the notifier window every instance owns, the broadcast
// to other running instances (second processes, tests/support/printer_list_child.cpp) and message 0x465
// to the windows of this process that registered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/spooler.h"
#include "platform/window.h"
#include "printers/ConfigChangeNotifier.h"
#include "printers/PrinterList.h"
#include "printers/PrinterListTestSupport.h"
#include "tests/interface/messages.h"
#include "tests/interface/spooler.h"

extern char** environ;

namespace spooler = kv::platform::spooler;

namespace {

std::string SupportProgram(const std::string& name) {
    if (const char* dir = std::getenv("KV_TEST_BINARY_DIR"); dir && *dir) return std::string(dir) + "/tests/support/" + name;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "support" / name).string();
}

// A second instance over the same state folder, talking through its stdin and stdout.
class SecondInstance {
public:
    SecondInstance(const std::string& stateDir, const std::string& mode)
        : SecondInstance(stateDir, "kv_printer_list_child", {mode}) {}
    // Another support program of the same state folder, with its arguments.
    SecondInstance(const std::string& stateDir, const std::string& programName, std::vector<std::string> args) {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::string(*entry).rfind("KV_STATE_DIR=", 0) != 0) environment.emplace_back(*entry);
        environment.push_back("KV_STATE_DIR=" + stateDir);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string program = SupportProgram(programName);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_input = toChild[1];
        m_output = fromChild[0];
    }
    ~SecondInstance() {
        if (m_input >= 0) close(m_input);
        if (m_output >= 0) close(m_output);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    SecondInstance(const SecondInstance&) = delete;
    SecondInstance& operator=(const SecondInstance&) = delete;

    // The next line; "(timeout)" when none comes within timeoutMs, "(eof)" at the end of the output.
    std::string ReadLine(int timeoutMs = 10000) {
        std::string line;
        for (;;) {
            pollfd ready{m_output, POLLIN, 0};
            if (poll(&ready, 1, timeoutMs) <= 0) return "(timeout)";
            char c;
            if (read(m_output, &c, 1) != 1) return line.empty() ? "(eof)" : line;
            if (c == '\n') return line;
            line += c;
        }
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

// Dispatches what is queued for this thread now.
void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// A list that counts the reloads its notifier asked for.
class CountingList : public CPrinterList {
public:
    // The module stops a list before deleting it; a derived list does so before its own part goes.
    ~CountingList() { Cleanup(TRUE); }
    void OnConfigChanged() override {
        ++reloads;
        CPrinterList::OnConfigChanged();
    }
    int reloads = 0;
};

class RecordingSink : public CConfigChangesSink {
public:
    void OnConfigChanged() override { ++calls; }
    int calls = 0;
};

// A window of this thread that counts message 0x465.
struct NotifyWindow {
    static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == CPrinterList::kNotifyMessage) {
            ++*reinterpret_cast<int*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    NotifyWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = u"PrinterListNotifyTestWindow";
        RegisterClassW(&wc);
        handle = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&received));
    }
    ~NotifyWindow() { DestroyWindow(handle); }
    HWND handle = nullptr;
    int received = 0;
};

}  // namespace

class PrinterListBroadcastTest : public kv::test::PrinterListTestBase {};

TEST_F(PrinterListBroadcastTest, TheNotifierActsOnlyOnItsOwnMessageForItsOwnWindow) {
    RecordingSink sink;
    CConfigChangeNotifier notifier(&sink);
    const HWND window = notifier.GetWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(nullptr, GetParent(window));  // top-level, so other instances find it
    EXPECT_EQ(1u, LogLinesWith(u"Configuration changes notifier initialized.").size());

    SendMessageW(window, WM_USER, 0x541230, 0);
    SendMessageW(window, WM_USER + 1, 0x541231, 0);
    EXPECT_EQ(0, sink.calls);
    PostMessageW(window, WM_USER, 0x541231, 0);
    PumpMessages();
    EXPECT_EQ(1, sink.calls);

    // A window of the class that carries this notifier but is not its window: no call.
    HWND stranger = CreateWindowExW(0, CConfigChangeNotifier::kWindowClassName, u"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                    kv::platform::ThisModuleHandle(), &notifier);
    ASSERT_NE(nullptr, stranger);
    SendMessageW(stranger, WM_USER, 0x541231, 0);
    EXPECT_EQ(1, sink.calls);
    // A window of the class without a notifier refuses the message.
    SetWindowLongPtrW(stranger, GWLP_USERDATA, 0);
    EXPECT_EQ(-1, SendMessageW(stranger, WM_USER, 0x541231, 0));
    EXPECT_EQ(1u, ErrorLinesWith(u"Notifier: Invalid sink/window assignment."));
    DestroyWindow(stranger);
}

TEST_F(PrinterListBroadcastTest, ACreationMessageFromAnotherProcessIsNotTakenForCreationData) {
    RecordingSink sink;
    CConfigChangeNotifier notifier(&sink);
    ASSERT_NE(nullptr, notifier.GetWindow());
    {
        // WM_CREATE with a number where creation data would be.
        SecondInstance other(folder.Dir().string(), "kv_window_child",
                             {"post", kv::test::Narrow(CConfigChangeNotifier::kWindowClassName), "", "1", "0", "4660"});
        const std::string posted = other.ReadLine();
        ASSERT_EQ(0u, posted.rfind("posted ", 0)) << posted;
        EXPECT_EQ(" 1", posted.substr(posted.size() - 2)) << posted;
    }
    for (int i = 0; i < 50 && kv::platform::PendingMessageCount() == 0; ++i)
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    PumpMessages();
    // The window still knows its notifier.
    PostMessageW(notifier.GetWindow(), WM_USER, 0x541231, 0);
    PumpMessages();
    EXPECT_EQ(1, sink.calls);
}

TEST_F(PrinterListBroadcastTest, TwoNotifiersInOneProcessShareTheClassQuietly) {
    RecordingSink first, second;
    auto one = std::make_unique<CConfigChangeNotifier>(&first);
    CConfigChangeNotifier two(&second);
    ASSERT_NE(nullptr, one->GetWindow());
    ASSERT_NE(nullptr, two.GetWindow());
    one.reset();
    EXPECT_EQ(0u, ErrorLinesWith(u"Notifier: "));
    PostMessageW(two.GetWindow(), WM_USER, 0x541231, 0);
    PumpMessages();
    EXPECT_EQ(0, first.calls);
    EXPECT_EQ(1, second.calls);
}

TEST_F(PrinterListBroadcastTest, RegisteredWindowsGet0x465OnAChange) {
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    NotifyWindow window;
    list.RegisterNotifyWindow(window.handle, TRUE);
    list.RegisterNotifyWindow(window.handle, TRUE);  // once is enough
    list.RegisterNotifyWindow(nullptr, TRUE);        // ignored

    // The printer's driver changed behind the list's back.
    CPrinterInfo office;
    ASSERT_TRUE(list.GetPrinterInfo(u"Office", &office));
    const DWORD revision = list.GetRevision();
    ASSERT_TRUE(spooler::ChangePrinter(u"Office", [](spooler::PrinterSpec& p) { p.driver = u"KV Label"; }));
    list.CheckForChangedDriver(u"Office", &office);
    PumpMessages();
    EXPECT_EQ(1, window.received);
    EXPECT_EQ(revision + 1, list.GetRevision());
    CPrinterInfo changed;
    ASSERT_TRUE(list.GetPrinterInfo(office.m_printerId, &changed));
    EXPECT_EQ(u"KV Label", changed.m_driver);

    // The same driver again: no change, no message.
    list.CheckForChangedDriver(u"Office", &changed);
    PumpMessages();
    EXPECT_EQ(1, window.received);

    list.RegisterNotifyWindow(window.handle, FALSE);
    list.RegisterNotifyWindow(window.handle, FALSE);  // not registered: nothing
    ASSERT_TRUE(spooler::ChangePrinter(u"Office", [](spooler::PrinterSpec& p) { p.driver = u"KV Laser"; }));
    list.CheckForChangedDriver(u"Office", &changed);
    PumpMessages();
    EXPECT_EQ(1, window.received);
}

TEST_F(PrinterListBroadcastTest, ASecondInstanceReloadsOnTheBroadcastAndTheSenderSkipsItsOwnWindow) {
    SecondInstance second(folder.Dir().string(), "serve");
    const std::string ready = second.ReadLine();
    ASSERT_EQ(0u, ready.rfind("ready ", 0)) << ready;
    EXPECT_NE(std::string::npos, ready.find(" 3 ")) << ready;  // its model: the three printers

    CountingList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_EQ("(timeout)", second.ReadLine(300));  // Initialize saves without telling anyone

    // The user gives a printer a class; the saved list goes out with the broadcast.
    CPrinterInfo label;
    ASSERT_TRUE(list.GetPrinterInfo(u"Label", &label));
    list.SetPrinterInfo(label.m_printerId, u"Label", TRUE, u"PS", nullptr);
    const DWORD revision = list.GetRevision();
    ASSERT_TRUE(list.Save());
    EXPECT_EQ("reloaded 3 " + std::to_string(revision + 1) + " Label=PS", second.ReadLine());

    // The sender's own notifier was skipped.
    PumpMessages();
    EXPECT_EQ(0, list.reloads);
}

TEST_F(PrinterListBroadcastTest, ThisInstanceReloadsWhenAnotherOneSaves) {
    CountingList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const DWORD revision = list.GetRevision();
    {
        SecondInstance sender(folder.Dir().string(), "save");
        const std::string saved = sender.ReadLine();
        EXPECT_EQ(0u, saved.rfind("saved ", 0)) << saved;
        EXPECT_EQ(" 1", saved.substr(saved.size() - 2)) << saved;
    }
    // The broadcast is queued for this thread; the reload runs from its message loop.
    for (int i = 0; i < 100 && list.reloads == 0; ++i) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        PumpMessages();
    }
    EXPECT_EQ(1, list.reloads);
    // The other instance's start advanced the stored revision; this list rebuilt from it.
    EXPECT_EQ(revision + 2, list.GetRevision());
    EXPECT_EQ(3, list.GetCount());
}
