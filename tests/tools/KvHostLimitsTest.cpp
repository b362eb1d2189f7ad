// What hostile or many remote sides can take from the machine, through kvhost and the shipped module:
// packet memory against one budget of all connections, idle connections timed out, connections per
// address bounded; and many jobs at once arriving byte for byte while other commands are served.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/tools/ToolsProcess.h"
#include "tools/kvproto/PrintDataGenerator.h"
#include "tools/kvproto/RemoteProtocol.h"
#include "tools/kvproto/RemoteSession.h"
#include "tools/kvproto/TcpChannel.h"

namespace {

using kv::test::HostProcess;
using namespace kv::remote;

// Under a sanitizer kvhost and the module run many times slower, and a thousand of their threads
// would take minutes: the many-connection test then uses fewer.
// A sanitizer's shadow memory also multiplies what every thread and buffer costs.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kManyConnections = 200;
constexpr long kGrowthLimitMiB = 1024;
#else
constexpr int kManyConnections = 1000;
constexpr long kGrowthLimitMiB = 256;  // the default budget
#endif

const char* kPrinters = R"({
  "printers": [{"name": "Office Laser", "driver": "Kelvane Laser PCL6", "port": "IP_127.0.0.1"}],
  "drivers": [{"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane", "version": 3}]
})";

// A raw remote side: bytes out, single bytes in, and whether kvhost closed the connection.
class Peer {
public:
    explicit Peer(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "cannot connect to kvhost on port " << port;
            Close();
        }
    }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void Send(const Bytes& bytes) {
        for (std::size_t done = 0; m_fd >= 0 && done < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The next byte; -1 when none came within timeoutMs, -2 when kvhost closed the connection.
    int Read(int timeoutMs = 30000) {
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, timeoutMs) <= 0) return -1;
        std::uint8_t byte = 0;
        const ssize_t n = ::recv(m_fd, &byte, 1, 0);
        return n == 1 ? byte : -2;
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A packet head (not the last packet) announcing `compressed` bytes and 64 MiB inflated.
Bytes PacketHead(std::uint32_t compressed) {
    Bytes head(kPacketHeaderSize, 0);
    head[0] = 1;
    for (int i = 0; i < 4; ++i) head[2 + i] = static_cast<std::uint8_t>(compressed >> (8 * i));
    for (int i = 0; i < 4; ++i) head[6 + i] = static_cast<std::uint8_t>((64u << 20) >> (8 * i));
    return head;
}

// The start of a job on every peer, step by step across all of them (so that many connections take
// no longer than a few round trips): greeting, header, job-info record, then the packet head.
void StartJobs(const std::vector<Peer*>& peers) {
    for (Peer* p : peers) ASSERT_EQ(p->Read(), 0);  // greeting
    for (Peer* p : peers) p->Send(EncodeHeader("-1", CMD_SEND_PRINT_DATA_COMPREX));
    for (Peer* p : peers) ASSERT_EQ(p->Read(), ACK_ACCEPTED);
    for (Peer* p : peers) p->Send(EncodeJobInfo(JobInfo{}));
    for (Peer* p : peers) ASSERT_EQ(p->Read(), ACK_ACCEPTED);
}
void StartPackets(const std::vector<Peer*>& peers, std::uint32_t compressed) {
    StartJobs(peers);
    for (Peer* p : peers) p->Send(PacketHead(compressed));
}
void StartPacket(Peer& peer, std::uint32_t compressed) { StartPackets({&peer}, compressed); }

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The ID of the one printer, from the printer list.
std::string PrinterId(const HostProcess& host) {
    std::string error;
    auto channel = TcpChannel::Connect("127.0.0.1", static_cast<unsigned>(host.Port()), 10000, error);
    if (!channel) return "";
    RemoteSession session(*channel);
    PrinterList list;
    if (!session.Open().ok || !session.ListPrinters(false, list).ok || list.entries.empty()) return "";
    return std::to_string(list.entries.front().id);
}

// One status command on a new connection: the module still serves.
bool StatusAnswers(const HostProcess& host) {
    static std::string id;
    if (id.empty() || !host.Running()) id = PrinterId(host);
    std::string error;
    auto channel = TcpChannel::Connect("127.0.0.1", static_cast<unsigned>(host.Port()), 10000, error);
    if (!channel) return false;
    RemoteSession session(*channel);
    PrinterStatus status;
    Outcome o = session.Open();
    if (o.ok) o = session.Status(id, status);
    if (!o.ok) ADD_FAILURE() << "status of printer " << id << ": " << o.step << ": " << o.message;
    return o.ok;
}

long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

TEST(KvHostLimitsTest, ThousandConnectionsAnnouncingSixteenMiBEachStayUnderTheBudget) {
    RaiseOpenFileLimit();
    HostProcess host(kPrinters, {}, {"--max-per-address", "2000"});
    ASSERT_TRUE(host.Running());
    ASSERT_TRUE(StatusAnswers(host));  // the module's own start-up memory is in the baseline
    const long before = ResidentKiB(host.Pid());
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Peer*> all;
    for (int i = 0; i < kManyConnections; ++i) {
        peers.push_back(std::make_unique<Peer>(host.Port()));
        all.push_back(peers.back().get());
    }
    StartPackets(all, 16u << 20);
    if (HasFatalFailure()) return;
    for (Peer* p : all) p->Send(RandomBytes(100, 7));  // a little; the rest never comes
    // Every announcement and its bytes have been handled once a later command is answered.
    ASSERT_TRUE(StatusAnswers(host));
    const long growthMiB = (ResidentKiB(host.Pid()) - before) / 1024;
    // Announced: 16 MiB each, 16,000 MiB in all. Held: the engines, the threads, and the bytes that
    // really came.
    EXPECT_LT(growthMiB, kGrowthLimitMiB) << "kvhost grew by " << growthMiB << " MiB";
}

TEST(KvHostLimitsTest, PacketsPastTheBudgetAreRefusedWhileOthersGoOn) {
    HostProcess host(kPrinters, [](const std::filesystem::path& state) {
        std::ofstream(state / "machine.reg", std::ios::app) << "\"PacketMemoryLimit\"=dword:00000004\n";  // 4 MiB
    });
    ASSERT_TRUE(host.Running());
    Peer holder(host.Port());
    StartPacket(holder, 16u << 20);
    holder.Send(RandomBytes(3u << 20, 1));  // 3 MiB of a 16 MiB packet, held by the module
    ASSERT_TRUE(StatusAnswers(host));
    // The holder's bytes are consumed off the UI thread (by kvhost's thread for the connection or
    // by the connection's worker), which nothing outside can watch: give it a moment on a busy
    // machine before the next connection competes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    Peer late(host.Port());
    StartPacket(late, 16u << 20);
    late.Send(RandomBytes(2u << 20, 2));
    EXPECT_EQ(late.Read(), ACK_NEGATIVE);  // the acknowledgement of a packet that cannot be taken
    EXPECT_TRUE(StatusAnswers(host));
    EXPECT_EQ(holder.Read(200), -1);  // the first connection is still waiting for its packet

    // A whole packet needing 3 MiB (compressed and inflated) does not fit beside the holder; once the
    // holder has gone, its memory is back and the packet is printed.
    const Bytes packet = EncodePacket(0, RandomBytes(1536u << 10, 3), 0);
    auto printsPacket = [&] {
        Peer next(host.Port());
        StartJobs({&next});
        next.Send(packet);
        return next.Read() == ACK_ACCEPTED;
    };
    EXPECT_FALSE(printsPacket());
    holder.Close();
    bool printed = false;
    for (int attempt = 0; attempt < 50 && !printed; ++attempt) {
        printed = printsPacket();
        if (!printed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(printed);
}

TEST(KvHostLimitsTest, IdleConnectionsAreClosedAndLogged) {
    HostProcess host(kPrinters, {}, {"--idle-timeout", "0.3"});
    ASSERT_TRUE(host.Running());
    Peer idle(host.Port());
    ASSERT_EQ(idle.Read(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.Read(5000), -2);  // closed by kvhost, no byte
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // A connection that keeps talking is not idle: status commands in a row outlive the time-out.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(StatusAnswers(host));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    host.Stop();
    EXPECT_NE(host.Log().find("idle for 0.300 s, closed"), std::string::npos) << host.Log();
}

TEST(KvHostLimitsTest, ConnectionsPerAddressAreLimited) {
    HostProcess host(kPrinters, {}, {"--max-per-address", "3"});
    ASSERT_TRUE(host.Running());
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<Peer>(host.Port()));
        ASSERT_EQ(peers.back()->Read(), 0);
    }
    Peer fourth(host.Port());
    EXPECT_EQ(fourth.Read(), -2);  // closed without a greeting
    peers.front()->Close();
    // Once one goes, the address has a slot again (kvhost notices the close within its next round).
    bool greeted = false;
    for (int attempt = 0; attempt < 100 && !greeted; ++attempt) {
        Peer again(host.Port());
        greeted = again.Read() == 0;
        if (!greeted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(greeted);
    host.Stop();
    EXPECT_NE(host.Log().find("connections from 127.0.0.1 already open"), std::string::npos) << host.Log();
}

TEST(KvHostLimitsTest, SixteenJobsAndAStatusLoopFinishByteForByteInOrder) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    constexpr int kJobs = 16;
    std::vector<std::string> documents(kJobs);
    for (int j = 0; j < kJobs; ++j) {
        documents[j].resize((1u << 20) + 977 * j);
        PrintDataGenerator(100 + j).Fill(reinterpret_cast<std::uint8_t*>(documents[j].data()), documents[j].size());
    }
    std::atomic<int> running{kJobs};
    std::vector<std::string> failures(kJobs + 1);
    std::vector<std::thread> threads;
    for (int j = 0; j < kJobs; ++j) {
        threads.emplace_back([&, j] {
            std::string error;
            auto channel = TcpChannel::Connect("127.0.0.1", static_cast<unsigned>(host.Port()), 10000, error);
            if (!channel) {
                failures[j] = error;
            } else {
                RemoteSession session(*channel);
                PrintRequest request;
                request.printerId = "-1";
                request.jobInfo.documentName = "job " + std::to_string(j);
                request.totalBytes = documents[j].size();
                request.packetBytes = 16 * 1024 + j;  // packets of every job end at different places
                std::size_t at = 0;
                request.read = [&](std::uint8_t* buffer, std::size_t max) {
                    const std::size_t n = std::min(max, documents[j].size() - at);
                    std::memcpy(buffer, documents[j].data() + at, n);
                    at += n;
                    return static_cast<long>(n);
                };
                PrintResult result;
                Outcome o = session.Open();
                if (o.ok) o = session.Print(request, result);  // every acknowledgement must be 1, in order
                if (!o.ok) failures[j] = o.step + ": " + o.message;
            }
            --running;
        });
    }
    int statuses = 0;
    while (running.load() > 0) {
        if (!StatusAnswers(host)) {
            failures[kJobs] = "a status command failed while the jobs ran";
            break;
        }
        ++statuses;
    }
    for (auto& t : threads) t.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    EXPECT_GT(statuses, 0);
    ASSERT_EQ(host.Stop(), 0) << host.Log();

    // Each document once, byte for byte, under its own name.
    for (int j = 0; j < kJobs; ++j) {
        int copies = 0;
        for (const auto& e : std::filesystem::directory_iterator(host.State() / "spool")) {
            if (e.path().extension() != ".data" || e.file_size() != documents[j].size()) continue;
            if (kv::test::ReadWholeFile(e.path()) != documents[j]) continue;
            ++copies;
            std::filesystem::path record = e.path();
            record.replace_extension(".json");
            const boost::json::value job = boost::json::parse(kv::test::ReadWholeFile(record));
            EXPECT_EQ(job.at("document").as_string(), "job " + std::to_string(j));
            EXPECT_EQ(job.at("status").as_string(), "completed");
        }
        EXPECT_EQ(copies, 1) << "job " << j;
    }
}

}  // namespace
