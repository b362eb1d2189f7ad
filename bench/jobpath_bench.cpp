// The print-job path at its limit. For print-like and incompressible data in 64 KiB and 1 MiB packets
// (precompressed once, as a remote side sends them) it times, in one run and interleaved:
//   zlib      zlib's uncompress of every packet into memory;
//   inflate   the module's inflate library (ISA-L) of the same packets into memory;
//   limit     that inflate plus one write of each packet to a file in the spool folder: what one core
//             can do at best for the job;
//   job       the whole job through the module's exports into a spooler printer, as a host drives it;
//   e2e       the same packets from a remote side over loopback TCP through kvhost;
//   floor     the same packets over loopback TCP to a bridge without the module that inflates,
//             writes and acknowledges them itself: the best end to end this machine allows;
// and the total throughput of 16 jobs on 16 connections against one job. Each figure is the median
// of --runs runs. The ratios to the limit come from further runs of job, e2e and floor in which the
// limit's step for each packet is timed in turns with the packet's way (PairedTimer). Prints "KEY <name> <number>" lines that scripts/bench.sh turns into
// bench/results.json and bench/results.md.
//
// Usage: bench_jobpath_bench [--module PATH] [--kvhost PATH] [--megabytes N] [--runs N]
//                            [--only zlib|inflate|limit|job|e2e|floor]   (one figure, for profiling)
//                            [--set print_64k|print_1m|random_64k|random_1m]   (one data set)
#include <arpa/inet.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/tools/ExportsChannel.h"
#include "tools/kvhost/ReplyWait.h"
#include "tools/kvproto/PrintDataGenerator.h"
#include "tools/kvproto/RemoteProtocol.h"

#ifndef KV_BENCH_DEFAULT_MODULE
#define KV_BENCH_DEFAULT_MODULE "libkvclnt.so"
#endif
#ifndef KV_BENCH_DEFAULT_KVHOST
#define KV_BENCH_DEFAULT_KVHOST "kvhost"
#endif

extern char** environ;

namespace {

using namespace kv::remote;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kTimeoutMs = 120000;
const char* kPrinterId = "1";

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "jobpath bench: %s\n", why.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct DataSet {
    std::string name;  // "print_64k", ...
    std::size_t packetBytes = 0;
    std::vector<Bytes> packets;  // head and zlib data, as sent
    std::size_t totalBytes = 0;  // uncompressed
};

// Packets of `total` bytes, compressed on all cores at the remote side's level (6).
DataSet MakeDataSet(const std::string& name, bool printLike, std::size_t packetBytes, std::size_t total) {
    DataSet set;
    set.name = name;
    set.packetBytes = packetBytes;
    const std::size_t count = total / packetBytes;
    set.totalBytes = count * packetBytes;
    set.packets.resize(count);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<std::uint8_t> plain(packetBytes);
            for (std::size_t i = t; i < count; i += threads) {
                if (printLike) {
                    PrintDataGenerator(1000 + i).Fill(plain.data(), plain.size());
                } else {
                    std::mt19937_64 random(i);
                    for (std::size_t at = 0; at + 8 <= plain.size(); at += 8) {
                        const std::uint64_t word = random();
                        std::memcpy(plain.data() + at, &word, 8);
                    }
                }
                set.packets[i] = EncodePacket(PacketSequence(i, count), plain);
            }
        });
    }
    for (auto& w : workers) w.join();
    return set;
}

const std::uint8_t* ZlibData(const Bytes& packet) { return packet.data() + kPacketHeaderSize; }
std::size_t ZlibSize(const Bytes& packet) { return packet.size() - kPacketHeaderSize; }

double TimeZlib(const DataSet& set) {
    std::vector<std::uint8_t> out(set.packetBytes);
    const auto start = Clock::now();
    for (const Bytes& p : set.packets) {
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, ZlibData(p), static_cast<uLong>(ZlibSize(p))) != Z_OK) Die("uncompress");
    }
    return Seconds(start);
}

// ISA-L as the module calls it: the zlib head checked apart, then raw deflate with its Adler-32.
std::size_t IsalInflate(const Bytes& p, std::uint8_t* out, std::size_t room) {
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    state.next_in = const_cast<std::uint8_t*>(ZlibData(p) + 2);
    state.avail_in = static_cast<std::uint32_t>(ZlibSize(p) - 2);
    state.next_out = out;
    state.avail_out = static_cast<std::uint32_t>(room);
    if (isal_inflate_stateless(&state) != ISAL_DECOMP_OK) Die("isal_inflate_stateless");
    return state.total_out;
}

double TimeInflate(const DataSet& set) {
    std::vector<std::uint8_t> out(set.packetBytes);
    const auto start = Clock::now();
    for (const Bytes& p : set.packets) IsalInflate(p, out.data(), out.size());
    return Seconds(start);
}

double TimeLimit(const DataSet& set, const fs::path& folder) {
    std::vector<std::uint8_t> out(set.packetBytes);
    const fs::path file = folder / "limit.data";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Die("cannot create " + file.string());
    const auto start = Clock::now();
    for (const Bytes& p : set.packets) {
        const std::size_t n = IsalInflate(p, out.data(), out.size());
        if (::write(fd, out.data(), n) != static_cast<ssize_t>(n)) Die("write");
    }
    ::close(fd);
    const double seconds = Seconds(start);
    fs::remove(file);
    return seconds;
}

// Times a path against the limit packet by packet, in turns on the remote side's thread: before each
// packet goes its way (until its acknowledgement), the limit's own step for the same packet (inflate
// and one write to a file in the spool folder). Between runs this virtual machine's speed drifts by
// more than the differences measured (the same code measured 0.84 to 1.08 in separate runs); taken in
// turns, both see the same machine.
class PairedTimer {
public:
    PairedTimer(const DataSet& set, const fs::path& folder) : m_set(set), m_file(folder / "paired-limit.data") {
        m_out.resize(set.packetBytes);
        m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd < 0) Die("cannot create " + m_file.string());
    }
    ~PairedTimer() {
        ::close(m_fd);
        fs::remove(m_file);
    }
    void LimitStep(std::size_t packet) {
        const auto start = Clock::now();
        const std::size_t n = IsalInflate(m_set.packets[packet], m_out.data(), m_out.size());
        if (::write(m_fd, m_out.data(), n) != static_cast<ssize_t>(n)) Die("write");
        m_limit += Seconds(start);
    }
    void AddPath(double seconds) { m_path += seconds; }
    // The limit's time over the path's: the path's throughput against the limit's.
    double Ratio() const { return m_limit / m_path; }

private:
    const DataSet& m_set;
    fs::path m_file;
    std::vector<std::uint8_t> m_out;
    int m_fd = -1;
    double m_limit = 0, m_path = 0;
};

// The remote side of one job over any channel: greeting, header, job-info record, packets; with a
// timer, each packet's way is timed in turns with the limit's step (PairedTimer).
void SendJob(ByteChannel& channel, const DataSet& set, PairedTimer* timer = nullptr) {
    std::string error;
    auto read = [&](const char* step) {
        std::uint8_t byte = 0xFF;
        if (channel.ReceiveSome(&byte, 1, kTimeoutMs, error) != 1) Die(std::string(step) + ": " + error);
        return byte;
    };
    auto send = [&](const Bytes& bytes) {
        if (!channel.Send(bytes, error)) Die(error);
    };
    auto expect = [&](const char* step) {
        const std::uint8_t ack = read(step);
        if (ack != ACK_ACCEPTED) Die(std::string(step) + ": acknowledgement " + AckName(ack));
    };
    read("greeting");
    send(EncodeHeader(kPrinterId, CMD_SEND_PRINT_DATA_COMPREX));
    expect("header");
    JobInfo info;
    info.userName = "bench";
    info.documentName = set.name;
    send(EncodeJobInfo(info));
    expect("job-info record");
    for (std::size_t i = 0; i < set.packets.size(); ++i) {
        if (timer != nullptr) timer->LimitStep(i);
        const auto start = Clock::now();
        send(set.packets[i]);
        expect("packet");
        if (timer != nullptr) timer->AddPath(Seconds(start));
    }
}

kvhost::ModuleApi g_api;

void RemoveSpooled(const fs::path& state) {
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(state / "spool", ignored)) fs::remove(e.path(), ignored);
}

double TimeJob(const DataSet& set, const fs::path& state, PairedTimer* timer = nullptr) {
    const auto start = Clock::now();
    kvhost::ConnectionId id = 0;
    if (!g_api.OpenDLLEx(&id)) Die("OpenDLLEx failed");
    kv::bench::ExportsChannel channel(g_api, id);
    SendJob(channel, set, timer);
    g_api.CloseDLLEx(id);
    const double seconds = Seconds(start);
    RemoveSpooled(state);
    return seconds;
}

// `jobs` jobs at once, each on its own connection and sender thread; the seconds until all are done.
double TimeConcurrentJobs(const DataSet& set, int jobs, const fs::path& state) {
    std::vector<std::thread> senders;
    const auto start = Clock::now();
    for (int j = 0; j < jobs; ++j) {
        senders.emplace_back([&] {
            kvhost::ConnectionId id = 0;
            if (!g_api.OpenDLLEx(&id)) Die("OpenDLLEx failed");
            kv::bench::ExportsChannel channel(g_api, id);
            SendJob(channel, set);
            g_api.CloseDLLEx(id);
        });
    }
    for (auto& s : senders) s.join();
    const double seconds = Seconds(start);
    RemoveSpooled(state);
    return seconds;
}

// One wait between two receives that found nothing, as kvhost waits: a pause while spinning, then
// ppoll until bytes come or the next look is due.
void WaitForBytes(int fd, kvhost::ReplyWait& wait) {
    const auto pause = wait.Next();
    if (pause.count() == 0) {
        wait.Relax();
        return;
    }
    pollfd p{fd, POLLIN, 0};
    const timespec t{0, static_cast<long>(pause.count())};
    ::ppoll(&p, 1, &t, nullptr);
}

// The remote side's socket, waiting for replies as kvhost does (a short spin, then growing sleeps).
class LoopbackChannel final : public ByteChannel {
public:
    explicit LoopbackChannel(unsigned port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect to kvhost");
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoopbackChannel() override { ::close(m_fd); }
    bool Send(std::span<const std::uint8_t> bytes, std::string& error) override {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                error = "send failed";
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    long ReceiveSome(std::uint8_t* buffer, std::size_t max, int timeoutMs, std::string& error) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        kvhost::ReplyWait wait;
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, max, MSG_DONTWAIT);
            if (n > 0) return n;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                error = "connection closed";
                return -1;
            }
            if (Clock::now() > deadline) {
                error = "no reply in time";
                return -1;
            }
            WaitForBytes(m_fd, wait);
        }
    }

private:
    int m_fd = -1;
};

double TimeEndToEnd(const DataSet& set, unsigned port, const fs::path& state, PairedTimer* timer = nullptr) {
    const auto start = Clock::now();
    {
        LoopbackChannel channel(port);
        SendJob(channel, set, timer);
    }
    const double seconds = Seconds(start);
    // kvhost ends the module's connection once it sees the TCP close; its spooled file is complete
    // by then (the last acknowledgement came after the last write).
    RemoveSpooled(state);
    return seconds;
}

// The best any host can do end to end on this machine: the remote side's socket to a bridge with
// no module at all, which on one thread receives each packet, inflates it as the limit does, writes
// it to a file in the spool folder and acknowledges it. What it adds to the limit is the loopback
// round trip of every packet (the packet one way, its acknowledgement back).
class LoopbackFloor {
public:
    LoopbackFloor() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            Die("loopback floor: cannot listen");
        port = ntohs(addr.sin_port);
    }
    ~LoopbackFloor() { ::close(m_listener); }

    // Serves one job of `set` on its own thread, which ends after the last acknowledgement.
    std::thread Serve(const DataSet& set, const fs::path& file) {
        return std::thread([this, &set, file] {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || out < 0) Die("loopback floor: accept or open failed");
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<std::uint8_t> in(kMaxPacket), plain(set.packetBytes);
            const std::uint8_t greeting = 0, accepted = ACK_ACCEPTED;
            Reply(fd, greeting);
            Read(fd, in.data(), kHeaderSize);
            Reply(fd, accepted);
            Read(fd, in.data(), 2);
            const std::size_t record = static_cast<std::size_t>(in[0] | in[1] << 8);  // the job-info record
            if (record < 2) Die("loopback floor: bad job-info record");
            Read(fd, in.data() + 2, record - 2);
            Reply(fd, accepted);
            for (std::size_t i = 0; i < set.packets.size(); ++i) {
                Read(fd, in.data(), kPacketHeaderSize);
                std::uint32_t compressed = 0;
                std::memcpy(&compressed, in.data() + 2, 4);
                if (compressed > kMaxPacket - kPacketHeaderSize) Die("loopback floor: packet too long");
                Read(fd, in.data() + kPacketHeaderSize, compressed);
                const std::size_t n = IsalInflate(set.packets[i], plain.data(), plain.size());
                if (std::memcmp(in.data(), set.packets[i].data(), kPacketHeaderSize) != 0 ||
                    ::write(out, plain.data(), n) != static_cast<ssize_t>(n))
                    Die("loopback floor: packet or write failed");
                Reply(fd, accepted);
            }
            ::close(out);
            ::close(fd);
        });
    }

    unsigned port = 0;

private:
    static constexpr std::size_t kMaxPacket = 2u << 20;

    // Exactly `count` bytes, waiting as kvhost does.
    static void Read(int fd, std::uint8_t* buffer, std::size_t count) {
        kvhost::ReplyWait wait;
        for (std::size_t done = 0; done < count;) {
            const ssize_t n = ::recv(fd, buffer + done, count - done, MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                wait.Traffic();
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Die("loopback floor: peer gone");
            WaitForBytes(fd, wait);
        }
    }
    static void Reply(int fd, std::uint8_t byte) {
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) Die("loopback floor: send failed");
    }

    int m_listener = -1;
};

double TimeLoopbackFloor(LoopbackFloor& floor, const DataSet& set, const fs::path& folder,
                         PairedTimer* timer = nullptr) {
    const fs::path file = folder / "floor.data";
    const auto start = Clock::now();
    std::thread bridge = floor.Serve(set, file);
    {
        LoopbackChannel channel(floor.port);
        SendJob(channel, set, timer);
    }
    const double seconds = Seconds(start);
    bridge.join();
    fs::remove(file);
    return seconds;
}

void WriteState(const fs::path& dir) {
    fs::create_directories(dir / "spool");
    std::ofstream(dir / "machine.reg") << "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client]\n";
    std::ofstream(dir / "printers.json")
        << R"({"printers": [{"name": "Bench", "driver": "D", "port": "L"}], "drivers": [{"name": "D", "manufacturer": "K"}]})"
        << "\n";
}

struct HostChild {
    pid_t pid = -1;
    unsigned port = 0;
};

HostChild StartKvhost(const std::string& kvhost, const std::string& module, const fs::path& root) {
    const fs::path state = root / "host-state";
    WriteState(state);
    const fs::path portFile = root / "host.port";
    std::vector<std::string> args{kvhost, "--module", module, "--state", state.string(), "--port", "0",
                                  "--port-file", portFile.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    HostChild child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Die("cannot start " + kvhost);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !fs::exists(portFile)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(portFile) >> child.port;
    if (child.port == 0) Die("kvhost did not start");
    return child;
}

void Key(const std::string& name, double value) { std::printf("KEY %s %.4f\n", name.c_str(), value); }

}  // namespace

int main(int argc, char** argv) {
    std::string module = KV_BENCH_DEFAULT_MODULE;
    std::string kvhost = KV_BENCH_DEFAULT_KVHOST;
    std::size_t megabytes = 256;
    int runs = 5;
    std::string only;
    std::string onlySet;  // one data set alone
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--module" && i + 1 < argc) module = argv[++i];
        else if (a == "--kvhost" && i + 1 < argc) kvhost = argv[++i];
        else if (a == "--megabytes" && i + 1 < argc) megabytes = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--set" && i + 1 < argc) onlySet = argv[++i];
        else Die("unknown option " + a);
    }
    ::signal(SIGPIPE, SIG_IGN);
    kvhost::SetShortTimerSlack();
    const fs::path root = fs::temp_directory_path() / ("kvjobpath-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path state = root / "state";
    WriteState(state);
    ::setenv("KV_STATE_DIR", state.c_str(), 1);

    std::string error;
    if (!kvhost::LoadModule(module, g_api, error)) Die(error);
    if (!g_api.InitializeDLL(1)) Die("InitializeDLL(1) failed");
    const HostChild host = StartKvhost(kvhost, module, root);
    LoopbackFloor loopbackFloor;

    const std::size_t total = megabytes << 20;
    std::vector<DataSet> sets;
    sets.push_back(MakeDataSet("print_64k", true, 64 << 10, total));
    sets.push_back(MakeDataSet("print_1m", true, 1 << 20, total));
    sets.push_back(MakeDataSet("random_64k", false, 64 << 10, total));
    sets.push_back(MakeDataSet("random_1m", false, 1 << 20, total));

    for (const DataSet& set : sets) {
        if (!onlySet.empty() && set.name != onlySet) continue;
        std::vector<double> zlib, inflate, limit, job, e2e, floor, jobRatio, e2eRatio, floorRatio;
        if (!only.empty()) {
            for (int r = 0; r < runs; ++r) {
                const auto start = Clock::now();
                if (only == "zlib") TimeZlib(set);
                if (only == "inflate") TimeInflate(set);
                if (only == "limit") TimeLimit(set, state / "spool");
                if (only == "job") TimeJob(set, state);
                if (only == "e2e") TimeEndToEnd(set, host.port, root / "host-state");
                if (only == "floor") TimeLoopbackFloor(loopbackFloor, set, state / "spool");
                std::printf("%s %s: %.0f MiB/s\n", set.name.c_str(), only.c_str(),
                            static_cast<double>(set.totalBytes) / (1 << 20) / Seconds(start));
            }
            continue;
        }
        for (int r = 0; r < runs; ++r) {
            zlib.push_back(TimeZlib(set));
            inflate.push_back(TimeInflate(set));
            limit.push_back(TimeLimit(set, state / "spool"));
            job.push_back(TimeJob(set, state));
            e2e.push_back(TimeEndToEnd(set, host.port, root / "host-state"));
            floor.push_back(TimeLoopbackFloor(loopbackFloor, set, state / "spool"));
            // The ratios: each path timed packet by packet in turns with the limit.
            {
                PairedTimer timer(set, state / "spool");
                TimeJob(set, state, &timer);
                jobRatio.push_back(timer.Ratio());
            }
            {
                PairedTimer timer(set, state / "spool");
                TimeEndToEnd(set, host.port, root / "host-state", &timer);
                e2eRatio.push_back(timer.Ratio());
            }
            {
                PairedTimer timer(set, state / "spool");
                TimeLoopbackFloor(loopbackFloor, set, state / "spool", &timer);
                floorRatio.push_back(timer.Ratio());
            }
        }
        const double mib = static_cast<double>(set.totalBytes) / (1 << 20);
        const double z = Median(zlib), f = Median(inflate), l = Median(limit), j = Median(job), e = Median(e2e),
                     b = Median(floor);
        std::printf("%-11s MiB/s: zlib %.0f, inflate %.0f, limit %.0f, job %.0f, end to end %.0f, loopback floor %.0f\n",
                    set.name.c_str(), mib / z, mib / f, mib / l, mib / j, mib / e, mib / b);
        Key(set.name + "_zlib_mib_s", mib / z);
        Key(set.name + "_inflate_mib_s", mib / f);
        Key(set.name + "_limit_mib_s", mib / l);
        Key(set.name + "_job_mib_s", mib / j);
        Key(set.name + "_end_to_end_mib_s", mib / e);
        Key(set.name + "_inflate_vs_zlib", z / f);
        Key(set.name + "_loopback_floor_mib_s", mib / b);
        // Throughput ratios of the separate runs, for the record; the machine's drift is in them.
        Key(set.name + "_job_vs_limit_separate_runs", l / j);
        Key(set.name + "_end_to_end_vs_limit_separate_runs", l / e);
        // The ratios measured in turns (PairedTimer).
        const double jr = Median(jobRatio), er = Median(e2eRatio), br = Median(floorRatio);
        std::printf("%-11s against the limit, in turns: job %.3f, end to end %.3f, loopback floor %.3f\n",
                    set.name.c_str(), jr, er, br);
        Key(set.name + "_job_vs_limit", jr);
        Key(set.name + "_end_to_end_vs_limit", er);
        Key(set.name + "_loopback_floor_vs_limit", br);
        Key(set.name + "_end_to_end_vs_loopback_floor", er / br);
        if (set.name == "print_64k") {
            Key("fastest_inflate_vs_zlib", z / f);
            Key("job_path_vs_limit", jr);
            Key("end_to_end_vs_limit", er);
            Key("loopback_floor_vs_limit", br);
        }
    }

    if (!only.empty()) {
        ::kill(host.pid, SIGTERM);
        return 0;
    }
    // Concurrency: a quarter of the job size per connection keeps the 16 jobs' run short.
    const DataSet quarter = MakeDataSet("print_64k", true, 64 << 10, std::max<std::size_t>(total / 4, 1 << 20));
    std::vector<double> one, sixteen;
    for (int r = 0; r < runs; ++r) {
        one.push_back(TimeConcurrentJobs(quarter, 1, state));
        sixteen.push_back(TimeConcurrentJobs(quarter, 16, state));
    }
    const double mib = static_cast<double>(quarter.totalBytes) / (1 << 20);
    std::printf("concurrency MiB/s: 1 job %.0f, 16 jobs %.0f in total\n", mib / Median(one), 16 * mib / Median(sixteen));
    Key("concurrent_1_mib_s", mib / Median(one));
    Key("concurrent_16_mib_s", 16 * mib / Median(sixteen));
    Key("concurrent_16_vs_1", 16 * Median(one) / Median(sixteen));
    Key("cores", std::thread::hardware_concurrency());

    ::kill(host.pid, SIGTERM);
    int status = 0;
    ::waitpid(host.pid, &status, 0);
    g_api.FinalizeDLL();
    fs::remove_all(root);
    return 0;
}
