// Processes started from an argument vector (posix_spawn), their waitable handles and their end.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/BoundedRecord.h"
#include "platform/ProcessesInternal.h"
#include "platform/Waitable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace kv::platform {

namespace detail {
ProcessTable& Processes() {
    static ProcessTable* table = new ProcessTable;  // outlives static destructors
    return *table;
}
}  // namespace detail

namespace {

using detail::ProcessTable;
ProcessTable& Table() { return detail::Processes(); }

// Reaps what can be reaped without waiting, so that no ended child stays a zombie for long.
void ReapUnreapedLocked(ProcessTable& t) {
    for (size_t i = 0; i < t.unreaped.size();) {
        int status = 0;
        const pid_t r = ::waitpid(t.unreaped[i], &status, WNOHANG);
        if (r == t.unreaped[i] || (r < 0 && errno == ECHILD)) {
            t.unreaped.erase(t.unreaped.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// A child process. Its end happens outside this process's control, so waits poll it.
class ProcessObject : public Waitable {
public:
    explicit ProcessObject(pid_t pid) : m_pid(pid) {}
    // No other reference exists any more, so the state is read without the wait lock (which the
    // releasing thread may even hold).
    ~ProcessObject() override {
        if (!PollLocked()) {
            ProcessTable& t = Table();
            std::lock_guard<std::mutex> tableGuard(t.lock);
            t.unreaped.push_back(m_pid);
        }
    }
    bool TryTake(DWORD, bool& abandoned) override {
        abandoned = false;
        return PollLocked();  // a process stays signalled once it ended
    }
    void Untake(DWORD, bool) override {}
    bool ChangesOutsideProcess() const override { return true; }

    // With the wait lock held: true once the process has ended.
    bool PollLocked() {
        if (m_exited) return true;
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            if (!m_exitCodeSet)
                m_exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 1;
        } else if (r < 0 && errno == ECHILD) {
            m_exited = true;
        }
        return m_exited;
    }
    // With the wait lock held.
    bool Terminate(UINT exitCode) {
        if (PollLocked()) return false;
        if (::kill(m_pid, SIGKILL) != 0) return false;
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_exited = true;
        m_exitCode = exitCode;
        m_exitCodeSet = true;
        return true;
    }
    DWORD ExitCodeLocked() { return PollLocked() ? m_exitCode : STILL_ACTIVE; }
    pid_t Pid() const { return m_pid; }

private:
    const pid_t m_pid;
    bool m_exited = false;  // guarded by the wait lock, like the rest of the state
    bool m_exitCodeSet = false;
    DWORD m_exitCode = 0;
};

std::shared_ptr<ProcessObject> ProcessOf(HANDLE h) {
    auto object = LookupWaitableAs<ProcessObject>(h);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i >= line.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    arg.push_back(u'"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg.push_back(u'"');  // "" inside quotes is a literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) arg.push_back(line[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

namespace detail {
HANDLE SpawnProcess(const std::vector<std::string>& argv, bool inheritHandles, const std::string& directory,
                    WORD showWindow, DWORD* pid) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without inheritance the child sees only its standard streams, whatever this process holds.
    if (!inheritHandles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t child = 0;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    const int rc = searchPath ? ::posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, args.data(), environ)
                              : ::posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HANDLE handle = RegisterWaitable(std::make_shared<ProcessObject>(child));
    if (handle == nullptr) return nullptr;
    ProcessTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    ReapUnreapedLocked(t);
    kv::platform::AppendToRecord(t.started,
                                 StartedProcess{static_cast<DWORD>(child), argv, inheritHandles, showWindow, false});
    if (pid) *pid = static_cast<DWORD>(child);
    return handle;
}
}  // namespace detail

}  // namespace kv::platform

using namespace kv::platform;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    if (processInformation == nullptr || startupInfo == nullptr || environment != nullptr ||
        (applicationName == nullptr && commandLine == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *processInformation = PROCESS_INFORMATION{};
    if ((creationFlags & CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::vector<std::string> argv;
    if (commandLine != nullptr)
        for (const auto& a : SplitCommandLine(commandLine)) argv.push_back(kv::text::ToUtf8(a));
    // As on Windows, the application name is the program and the command line its arguments,
    // first argument included (by convention the program's name again).
    if (applicationName != nullptr) {
        const std::string program = NativePath(applicationName);
        if (argv.empty()) argv.push_back(program);
        else argv[0] = program;
    }
    const WORD show = (startupInfo->dwFlags & STARTF_USESHOWWINDOW) ? startupInfo->wShowWindow : SW_SHOWNORMAL;
    const std::string directory = currentDirectory ? NativePath(currentDirectory) : std::string();
    DWORD pid = 0;
    HANDLE process = detail::SpawnProcess(argv, inheritHandles != FALSE, directory, show, &pid);
    if (process == nullptr) return FALSE;
    // The thread handle names the same object: it ends with the process.
    HANDLE thread = RegisterWaitable(LookupWaitable(process));
    processInformation->hProcess = process;
    processInformation->hThread = thread;
    processInformation->dwProcessId = pid;
    processInformation->dwThreadId = pid;
    return TRUE;
}

DWORD WaitForInputIdle(HANDLE process, DWORD) {
    auto object = ProcessOf(process);
    if (!object) return WAIT_FAILED;
    std::lock_guard<std::mutex> guard(WaitLock());
    return object->PollLocked() ? WAIT_FAILED : 0;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto object = ProcessOf(process);
    if (!object) return FALSE;
    bool ended = false;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        ended = object->Terminate(exitCode);
    }
    if (!ended) {
        SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
        return FALSE;
    }
    NotifyWaiters();
    ProcessTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& p : t.started)
        if (p.pid == static_cast<DWORD>(object->Pid())) p.terminated = true;
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    auto object = ProcessOf(process);
    if (!object || exitCode == nullptr) {
        if (object) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WaitLock());
    *exitCode = object->ExitCodeLocked();
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    auto object = ProcessOf(process);
    return object ? static_cast<DWORD>(object->Pid()) : 0;
}
