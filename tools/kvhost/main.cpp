// kvhost: the host stand-in. Loads the module, initializes it and bridges every TCP connection on a
// loopback port to one connection of the module: socket bytes in through SendDLLEx, the module's
// replies (polled with ReceiveDLLEx) out on the socket, the TCP close to CloseDLLEx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/kvhost/ModuleLoader.h"
#include "tools/kvhost/ReplyWait.h"
#include "tools/kvhost/StartDiagnosis.h"

#ifndef KVHOST_DEFAULT_MODULE
#define KVHOST_DEFAULT_MODULE "libkvclnt.so"
#endif

namespace {

const char* kUsage = R"(usage: kvhost [options]

Loads the print client module and bridges TCP connections on 127.0.0.1 to connections of the module.

Options:
  --module PATH       the module library (default: )" KVHOST_DEFAULT_MODULE R"()
  --state DIR         the module's state folder (sets KV_STATE_DIR; created when missing)
  --port PORT         TCP port on 127.0.0.1 (default 4000; 0 picks a free port)
  --port-file FILE    write the port actually listened on to FILE once ready
  --max-connections N refuse TCP connections beyond N at once (default 2000)
  --max-per-address N refuse TCP connections beyond N at once from one address (default 256)
  --idle-timeout SECONDS  close a connection that sent and received no byte for this long
                      (default 300; fractions allowed; 0 never)
  --setup LINE        call the module's configuration entry KVCSetupW with LINE instead (an empty
                      LINE shows the configuration sheet; kvhost exits when it is closed)
  -h, --help          this text

Stops on SIGINT or SIGTERM: closes every connection, finalizes the module and exits.
)";

// One receive takes a usual packet whole (the largest print packets are sent in several).
constexpr std::size_t kBufferSize = 256 * 1024;

std::atomic<bool> g_stop{false};
int g_wakePipe[2] = {-1, -1};

void OnSignal(int) {
    g_stop.store(true);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wakePipe[1], &byte, 1);
}

void Log(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "kvhost: %s\n", line.c_str());
    std::fflush(stderr);
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct Bridge {
    int fd = -1;
    std::string address;  // the peer's address without the port: the per-address limit counts it
    unsigned number = 0;  // the host's own count of TCP connections, for the log
    std::string peer;
    std::thread thread;
    std::atomic<bool> done{false};
};

// Runs one TCP connection against one module connection until either side ends, the connection has
// been idle for idleTimeout (zero: never) or the host stops.
void RunBridge(const kvhost::ModuleApi& api, Bridge& bridge, std::chrono::nanoseconds idleTimeout) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytesIn = 0, bytesOut = 0;
    std::string ending = "closed by the remote side";
    kvhost::ConnectionId id = 0;
    if (!api.OpenDLLEx(&id)) {
        Log("connection " + std::to_string(bridge.number) + " from " + bridge.peer +
            ": the module refused to open a connection (error " + std::to_string(api.LastError()) + ")");
        ::close(bridge.fd);
        bridge.done = true;
        return;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBufferSize]);
    kvhost::ReplyWait wait;
    auto lastByte = std::chrono::steady_clock::now();
    bool open = true;
    while (open) {
        if (g_stop.load()) {
            ending = "host stopping";
            break;
        }
        // Everything the module queued goes out before the next wait.
        for (;;) {
            std::uint32_t count = 0;
            if (!api.ReceiveDLLEx(id, buffer.get(), kBufferSize, &count) || count == 0) break;
            wait.Traffic();
            lastByte = std::chrono::steady_clock::now();
            bytesOut += count;
            if (!SendAll(bridge.fd, buffer.get(), count)) {
                ending = "send to the remote side failed";
                open = false;
                break;
            }
        }
        if (!open) break;
        if (idleTimeout.count() > 0 && std::chrono::steady_clock::now() - lastByte >= idleTimeout) {
            char text[96];
            std::snprintf(text, sizeof text, "idle for %.3f s, closed",
                          std::chrono::duration<double>(idleTimeout).count());
            ending = text;
            break;
        }
        // Spinning, one receive that does not wait looks at the socket; afterwards ppoll sleeps until
        // bytes come or the module's replies are due for a look.
        const std::chrono::nanoseconds pause = wait.Next();
        if (pause.count() > 0) {
            pollfd p{bridge.fd, POLLIN, 0};
            const timespec timeout{0, static_cast<long>(pause.count())};
            const int ready = ::ppoll(&p, 1, &timeout, nullptr);
            if (ready < 0 && errno != EINTR) {
                ending = std::string("poll failed: ") + std::strerror(errno);
                break;
            }
            if (ready <= 0) continue;
        }
        {
            const ssize_t n = ::recv(bridge.fd, buffer.get(), kBufferSize, MSG_DONTWAIT);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (pause.count() == 0) wait.Relax();
                    continue;
                }
                if (errno == EINTR) continue;
                ending = std::string("receive failed: ") + std::strerror(errno);
                break;
            }
            wait.Traffic();
            lastByte = std::chrono::steady_clock::now();
            bytesIn += static_cast<std::uint64_t>(n);
            if (!api.SendDLLEx(id, buffer.get(), static_cast<std::uint32_t>(n))) {
                ending = "the module refused the bytes (error " + std::to_string(api.LastError()) + ")";
                break;
            }
        }
    }
    api.CloseDLLEx(id);
    ::close(bridge.fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[512];
    std::snprintf(line, sizeof line,
                  "connection %u from %s (module connection %lu): %llu bytes in, %llu bytes out, %.3f s, %s",
                  bridge.number, bridge.peer.c_str(), static_cast<unsigned long>(id),
                  static_cast<unsigned long long>(bytesIn), static_cast<unsigned long long>(bytesOut), seconds,
                  ending.c_str());
    Log(line);
    bridge.done = true;
}

struct Options {
    std::string module = KVHOST_DEFAULT_MODULE;
    std::string stateDir;
    unsigned port = 4000;
    std::string portFile;
    std::size_t maxConnections = 2000;
    std::size_t maxPerAddress = 256;
    std::chrono::nanoseconds idleTimeout = std::chrono::minutes(5);
    bool setup = false;
    std::string setupLine;
};

int ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a != "--module" && a != "--state" && a != "--port" && a != "--port-file" && a != "--max-connections" &&
            a != "--max-per-address" && a != "--idle-timeout" && a != "--setup") {
            std::fprintf(stderr, "kvhost: unknown option %s\nTry 'kvhost --help'.\n", a.c_str());
            return 64;
        }
        if ((v = value()) == nullptr) {
            std::fprintf(stderr, "kvhost: %s needs a value\n", a.c_str());
            return 64;
        }
        if (a == "--module") o.module = v;
        if (a == "--setup") {
            o.setup = true;
            o.setupLine = v;
        }
        if (a == "--state") o.stateDir = v;
        if (a == "--port-file") o.portFile = v;
        if (a == "--idle-timeout") {
            char* end = nullptr;
            const double seconds = std::strtod(v, &end);
            if (*v == '\0' || *end != '\0' || !(seconds >= 0) || seconds > 86400.0 * 365) {
                std::fprintf(stderr, "kvhost: %s: bad number of seconds %s\n", a.c_str(), v);
                return 64;
            }
            o.idleTimeout = std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
        }
        if (a == "--port" || a == "--max-connections" || a == "--max-per-address") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(v, &end, 10);
            if (*v == '\0' || *end != '\0' || (a == "--port" && n > 65535) || (a != "--port" && (n == 0 || n > 100000))) {
                std::fprintf(stderr, "kvhost: %s: bad number %s\n", a.c_str(), v);
                return 64;
            }
            if (a == "--port")
                o.port = static_cast<unsigned>(n);
            else if (a == "--max-connections")
                o.maxConnections = n;
            else
                o.maxPerAddress = n;
        }
    }
    return -1;
}

// Only the loopback address: anyone who can reach the port drives the printers, so the port is
// never offered to other machines.
int Listen(unsigned port, unsigned& actualPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    actualPort = ntohs(addr.sin_port);
    return fd;
}

void ReapFinished(std::list<std::unique_ptr<Bridge>>& bridges) {
    for (auto it = bridges.begin(); it != bridges.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = bridges.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// The configuration entry as a program that shows the module's configuration calls it: on this thread,
// which plays the module's UI thread until the configuration is closed.
int RunSetup(const Options& options) {
    kvhost::ModuleApi api;
    std::string error;
    if (!kvhost::LoadModule(options.module, api, error)) {
        std::fprintf(stderr, "kvhost: %s\n", error.c_str());
        return 69;
    }
    if (api.KVCSetupW == nullptr) {
        std::fprintf(stderr, "kvhost: the module does not export KVCSetupW\n");
        return 69;
    }
    // The line is ASCII in practice ("", "running", ...); other bytes pass as Latin-1.
    std::u16string line;
    for (char c : options.setupLine) line.push_back(static_cast<unsigned char>(c));
    Log("calling KVCSetupW(\"" + options.setupLine + "\")");
    api.KVCSetupW(nullptr, nullptr, line.c_str(), 1);
    Log("KVCSetupW returned");
    // The setup entry leaves the module's application and its worker threads running, as in a Windows
    // program that shows the configuration and ends: there the process's end stops those threads
    // before anything is torn down. Running this process's static destructors beneath them would
    // free what they still use, so the process ends without them.
    std::fflush(nullptr);
    std::_Exit(0);
}

int main(int argc, char** argv) {
    Options options;
    if (int rc = ParseArgs(argc, argv, options); rc >= 0) return rc;

    if (!options.stateDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.stateDir, ec);
        if (ec) {
            std::fprintf(stderr, "kvhost: cannot create the state folder %s: %s\n", options.stateDir.c_str(),
                         ec.message().c_str());
            return 73;
        }
        // Read by the module when it is loaded and first uses its state folder.
        ::setenv("KV_STATE_DIR", std::filesystem::absolute(options.stateDir).c_str(), 1);
    }

    if (::pipe2(g_wakePipe, O_CLOEXEC) != 0) return 71;
    kvhost::SetShortTimerSlack();  // inherited by every bridge thread
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (options.setup) return RunSetup(options);

    unsigned port = 0;
    const int listener = Listen(options.port, port);
    if (listener < 0) {
        std::fprintf(stderr, "kvhost: cannot listen on 127.0.0.1:%u: %s\n", options.port, std::strerror(errno));
        return 69;
    }

    kvhost::ModuleApi api;
    std::string error;
    if (!kvhost::LoadModule(options.module, api, error)) {
        std::fprintf(stderr, "kvhost: %s\n", error.c_str());
        return 69;
    }
    if (!api.InitializeDLL(1)) {
        std::fprintf(stderr, "kvhost: InitializeDLL(1) failed: the module did not start: %s\n",
                     kvhost::StartRefusalCause(kvhost::ModuleStateFolder()).c_str());
        api.FinalizeDLL();
        return 70;
    }
    const char* state = std::getenv("KV_STATE_DIR");
    Log("module " + options.module + " initialized; state folder " + (state ? state : "(default)") +
        "; listening on 127.0.0.1:" + std::to_string(port));
    if (!options.portFile.empty()) {
        // Written through a temporary name so that a script never reads half a number.
        const std::string tmp = options.portFile + ".tmp";
        std::ofstream(tmp) << port << "\n";
        std::filesystem::rename(tmp, options.portFile);
    }

    std::list<std::unique_ptr<Bridge>> bridges;
    unsigned accepted = 0;
    while (!g_stop.load()) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        ReapFinished(bridges);
        if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char address[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        const std::string peerText = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
        ++accepted;
        if (bridges.size() >= options.maxConnections) {
            Log("connection " + std::to_string(accepted) + " from " + peerText + ": refused, " +
                std::to_string(bridges.size()) + " connections already open");
            ::close(fd);
            continue;
        }
        // One address must not take every slot from the others.
        std::size_t fromAddress = 0;
        for (const auto& b : bridges) fromAddress += b->address == address ? 1 : 0;
        if (fromAddress >= options.maxPerAddress) {
            Log("connection " + std::to_string(accepted) + " from " + peerText + ": refused, " +
                std::to_string(fromAddress) + " connections from " + address + " already open");
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto bridge = std::make_unique<Bridge>();
        bridge->fd = fd;
        bridge->number = accepted;
        bridge->peer = peerText;
        bridge->address = address;
        Bridge& ref = *bridge;
        bridges.push_back(std::move(bridge));
        ref.thread = std::thread(RunBridge, std::cref(api), std::ref(ref), options.idleTimeout);
    }

    Log("stopping: closing " + std::to_string(bridges.size()) + " open connection(s)");
    ::close(listener);
    for (auto& b : bridges) b->thread.join();
    bridges.clear();
    api.FinalizeDLL();
    Log("module finalized; " + std::to_string(accepted) + " connection(s) served");
    return 0;
}
