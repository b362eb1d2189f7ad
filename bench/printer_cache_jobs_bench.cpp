// Jobs are not slowed by the properties cache: the same print job through the exported functions,
// right after the start of a module whose cache works through 200 printers, against the job in a
// module without property caching. Each module runs in a child process of its own (one module per
// process, as a host has), started back to back within this run; the ratio of the two throughputs and
// its target are printed at the end as a "RATIO ..." line.
//
// Usage: bench_printer_cache_jobs_bench [--module PATH] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/tools/ExportsChannel.h"
#include "bench/tools/ExportsSteps.h"
#include "tools/kvproto/PrintDataGenerator.h"
#include "tools/kvproto/RemoteProtocol.h"

#ifndef KV_BENCH_DEFAULT_MODULE
#define KV_BENCH_DEFAULT_MODULE "libkvclnt.so"
#endif

extern char** environ;

namespace {

using namespace kv::remote;
using kv::bench::Die;
using kv::bench::ExpectAck;
using kv::bench::ReadReply;
using kv::bench::Send;

constexpr int kCachedPrinters = 200;
constexpr std::size_t kJobBytes = 16u << 20;
constexpr std::size_t kPacketBytes = 64 * 1024;

std::string g_self;
std::string g_module = KV_BENCH_DEFAULT_MODULE;
std::vector<double> g_with, g_without;

// 200 printers of a driver with many papers (their blocks take the cache a while), then the printer
// that takes the job.
void WriteState(const std::filesystem::path& dir, bool caching) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "machine.reg") << "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client]\n"
                                       << "\"CachePrinterProperties\"=dword:0000000" << (caching ? 1 : 0) << "\n";
    std::ofstream json(dir / "printers.json");
    json << "{\"printers\": [\n";
    for (int i = 0; i < kCachedPrinters; ++i)
        json << "  {\"name\": \"Queue " << i << "\", \"driver\": \"Laser\", \"port\": \"LPT1:\", \"comment\": \"Floor " << i % 7
             << "\"},\n";
    json << "  {\"name\": \"Job Printer\", \"driver\": \"Laser\", \"port\": \"FILE:\"}\n], \"drivers\": [{\"name\": \"Laser\","
            " \"bins\": [{\"id\": 7, \"name\": \"Auto\"}, {\"id\": 1, \"name\": \"Tray 1\"}], \"papers\": [";
    for (int p = 0; p < 60; ++p)
        json << (p ? "," : "") << "{\"id\": " << p + 1 << ", \"name\": \"Paper " << p
             << "\", \"width\": 2100, \"length\": 2970, \"printable\": [42, 42, 2058, 2928]}";
    json << "], \"resolutions\": [[1200, 1200], [600, 600]], \"duplex\": true, \"color\": true}]}\n";
}

// The child: starts the module in `state` and prints the seconds one job takes right after the start.
int RunChild(const std::string& state) {
    ::setenv("KV_STATE_DIR", state.c_str(), 1);
    // The packets are compressed before the module starts: the sender's work is not measured.
    std::vector<Bytes> packets;
    PrintDataGenerator generator(2024);
    std::vector<std::uint8_t> plain(kPacketBytes);
    const std::size_t count = kJobBytes / kPacketBytes;
    for (std::size_t i = 0; i < count; ++i) {
        generator.Fill(plain.data(), plain.size());
        packets.push_back(EncodePacket(PacketSequence(i, count), plain, 1));
    }
    kvhost::ModuleApi api;
    std::string error;
    if (!kvhost::LoadModule(g_module, api, error)) Die(error);
    if (!api.InitializeDLL(1)) Die("InitializeDLL(1) failed");
    // The list is built and the cache has started its workers when InitializeDLL returns.
    const auto start = std::chrono::steady_clock::now();
    kvhost::ConnectionId id = 0;
    if (!api.OpenDLLEx(&id)) Die("OpenDLLEx failed");
    kv::bench::ExportsChannel channel(api, id);
    std::uint8_t greeting = 0;
    ReadReply(channel, &greeting, 1);
    Send(channel, EncodeHeader(std::to_string(kCachedPrinters + 1), CMD_SEND_PRINT_DATA_COMPREX));
    ExpectAck(channel, "header");
    JobInfo info;
    info.userName = "bench";
    info.documentName = "beside the cache";
    Send(channel, EncodeJobInfo(info));
    ExpectAck(channel, "job-info record");
    for (const Bytes& packet : packets) {
        Send(channel, packet);
        ExpectAck(channel, "packet");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    api.CloseDLLEx(id);
    api.FinalizeDLL();
    std::printf("JOB %.6f\n", seconds);
    return 0;
}

// One child run in a fresh state folder; the job's seconds.
double Child(bool caching) {
    static int serial = 0;
    const std::filesystem::path state = std::filesystem::temp_directory_path() /
                                        ("kvbench-cachejobs-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(state);
    WriteState(state, caching);
    const std::filesystem::path out = state / "child.out";
    std::vector<std::string> args = {g_self, "--child", state.string(), "--module", g_module};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, g_self.c_str(), &actions, nullptr, argv.data(), environ) != 0) Die("cannot start the child");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::string word;
    double seconds = -1;
    in >> word >> seconds;
    std::filesystem::remove_all(state);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || word != "JOB") Die("the child failed");
    return seconds;
}

void JobWhileTheCacheWorks(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = Child(true);
        g_with.push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

void JobWithoutCaching(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = Child(false);
        g_without.push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    g_self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<char*> rest{argv[0]};
    std::string child;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--child" && i + 1 < argc)
            child = argv[++i];
        else if (a == "--module" && i + 1 < argc)
            g_module = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (!child.empty()) return RunChild(child);
    // Taken in turns, so that both see the same load of the machine.
    benchmark::RegisterBenchmark("JobWhileTheCacheWorks", JobWhileTheCacheWorks)
        ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("JobWithoutCaching", JobWithoutCaching)
        ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_with.empty() && !g_without.empty()) {
        const double ratio = Median(g_without) / Median(g_with);  // throughput with the cache over without
        std::printf("RATIO job-throughput-while-caching-over-alone %.2f target >= 0.9 %s\n", ratio,
                    ratio >= 0.9 ? "met" : "missed");
    }
    return 0;
}
