#pragma once
// The host stand-in and the remote-side tool as child processes of a test: kvhost on a free loopback
// port with a state folder of the test's own, kvremote runs with their output captured.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kv::test {

inline std::filesystem::path ToolsBinaryDir() {
    const char* dir = std::getenv("KV_TEST_BINARY_DIR");
    return std::filesystem::path(dir && *dir ? dir : ".") / "tools";
}

// A helper program of tests/support/.
inline std::string SupportBinaryPath(const std::string& name) {
    const char* dir = std::getenv("KV_TEST_BINARY_DIR");
    return (std::filesystem::path(dir && *dir ? dir : ".") / "tests" / "support" / name).string();
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts argv[0] with its standard output and error in files; returns the process ID or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits up to `limit` for the child; kills it when it does not end. Returns its exit code, or -1.
inline int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// kvhost with a state folder of its own; stopped with SIGTERM by the destructor.
class HostProcess {
public:
    // prepare, when given, adds to or replaces the files of the state folder before kvhost starts;
    // extraArgs go to kvhost's command line.
    explicit HostProcess(const std::string& printersJson,
                         const std::function<void(const std::filesystem::path& state)>& prepare = {},
                         const std::vector<std::string>& extraArgs = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvtools-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
            return;
        }
        m_root = pattern;
        m_state = m_root / "state";
        std::filesystem::create_directories(m_state);
        std::ofstream(m_state / "printers.json", std::ios::binary) << printersJson;
        // An installed client: the module refuses to start without its machine key.
        std::ofstream(m_state / "machine.reg", std::ios::binary)
            << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client]\n";
        if (prepare) prepare(m_state);
        const std::filesystem::path portFile = m_root / "port";
        std::vector<std::string> args{(ToolsBinaryDir() / "kvhost" / "kvhost").string(), "--state", m_state.string(),
                                      "--port", "0", "--port-file", portFile.string()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        m_pid = Spawn(args, m_root / "host.out", m_root / "host.err");
        if (m_pid < 0) {
            ADD_FAILURE() << "cannot start kvhost";
            return;
        }
        // The module starts its UI thread and reads its printers before kvhost writes the port.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(portFile)) {
                m_port = std::atoi(ReadWholeFile(portFile).c_str());
                break;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_port <= 0) ADD_FAILURE() << "kvhost did not start: " << ReadWholeFile(m_root / "host.err");
    }
    ~HostProcess() {
        Stop();
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // SIGTERM, then the exit code (0 after a clean shutdown).
    int Stop() {
        if (m_pid <= 0) return m_stopCode;
        kill(m_pid, SIGTERM);
        m_stopCode = WaitFor(m_pid, std::chrono::seconds(30));
        m_pid = -1;
        return m_stopCode;
    }
    bool Running() const { return m_port > 0; }
    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }
    const std::filesystem::path& Root() const { return m_root; }
    const std::filesystem::path& State() const { return m_state; }
    std::string Log() const { return ReadWholeFile(m_root / "host.err"); }

    ToolResult Remote(std::vector<std::string> args) const {
        args.insert(args.begin(), {(ToolsBinaryDir() / "kvremote" / "kvremote").string(), "--port",
                                   std::to_string(m_port), "--timeout", "60"});
        ToolResult r;
        const pid_t pid = Spawn(args, m_root / "remote.out", m_root / "remote.err");
        if (pid < 0) return r;
        r.exitCode = WaitFor(pid, std::chrono::seconds(120));
        r.out = ReadWholeFile(m_root / "remote.out");
        r.err = ReadWholeFile(m_root / "remote.err");
        return r;
    }

private:
    std::filesystem::path m_root, m_state;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_stopCode = -1;
};

}  // namespace kv::test
