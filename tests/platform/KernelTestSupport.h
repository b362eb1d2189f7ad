#pragma once
// Helpers of the kernel object tests: a state folder of the test's own, and a second process
// (tests/support/kernel_child.cpp) that talks to the test through its stdin and stdout.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "tests/interface/kernel.h"

extern char** environ;

namespace kv::test {

class TempStateDir {
public:
    TempStateDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-kernel-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
        kv::platform::SetStateDirForTesting(path_);
    }
    ~TempStateDir() {
        kv::platform::SetStateDirForTesting("");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A program of tests/support/ in the build tree.
inline std::string SupportProgramPath(const std::string& name) {
    if (const char* dir = std::getenv("KV_TEST_BINARY_DIR"); dir && *dir) {
        return std::string(dir) + "/tests/support/" + name;
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "support" / name).string();
}

inline std::string KernelChildPath() { return SupportProgramPath("kv_kernel_child"); }

// The child runs with KV_STATE_DIR set to `stateDir`, so its named objects are the test's.
class KernelChild {
public:
    KernelChild(const std::string& stateDir, const std::string& mode, const std::string& name)
        : KernelChild(KernelChildPath(), stateDir, {mode, name}) {}

    // Another program of tests/support/ that speaks the same way: lines on its stdout, "go" on its stdin.
    KernelChild(const std::string& program, const std::string& stateDir, std::vector<std::string> args) {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("KV_STATE_DIR=", 0) != 0) environment.emplace_back(*entry);
        }
        environment.push_back("KV_STATE_DIR=" + stateDir);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }
    ~KernelChild() {
        if (input_ >= 0) close(input_);
        if (output_ >= 0) close(output_);
        ExitStatus();
    }

    bool Started() const { return pid_ > 0; }

    // The next line the child writes, without its line break; "(timeout)" after 10 s, "(eof)" at its end.
    std::string ReadLine() {
        std::string line;
        for (;;) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 10000) <= 0) return "(timeout)";
            char c;
            if (read(output_, &c, 1) != 1) return line.empty() ? "(eof)" : line;
            if (c == '\n') return line;
            line += c;
        }
    }

    void WriteLine() { [[maybe_unused]] auto written = write(input_, "go\n", 3); }

    // Waits for the child to end; its exit code, or -1 (also when a signal ended it: TermSignal).
    int ExitStatus() {
        if (pid_ <= 0) return exitCode_;
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) {
            if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
        }
        pid_ = -1;
        return exitCode_;
    }
    int TermSignal() const { return termSignal_; }

    // Ends the child at once, as a crash or `kill -9` would, and waits for it.
    void Kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        ExitStatus();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int exitCode_ = -1;
    int termSignal_ = 0;
};

}  // namespace kv::test
