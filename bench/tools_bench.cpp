// The module through its exports, as a host drives it: peak memory of a 1 GiB job, and how the
// status command and the printer-ID list scale (the job's throughput: jobpath_bench.cpp). The module is loaded from the shared library with its own state folder, as kvhost does.
//
// Usage: bench_tools_bench [--printers N] [--state DIR] [--module PATH] [benchmark flags]
// Each finished benchmark also prints a line "RESULT <name> <seconds per iteration> [key=value...]"
// that scripts/bench.sh turns into bench/results.md.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/tools/ExportsChannel.h"
#include "bench/tools/ExportsSteps.h"
#include "tools/kvproto/PrintDataGenerator.h"
#include "tools/kvproto/RemoteProtocol.h"

#ifndef KV_BENCH_DEFAULT_MODULE
#define KV_BENCH_DEFAULT_MODULE "libkvclnt.so"
#endif

namespace {

using namespace kv::remote;
using kv::bench::Die;
using kv::bench::ExpectAck;
using kv::bench::ReadReply;
using kv::bench::Send;

kvhost::ModuleApi g_api;
std::string g_printerId = "1";
constexpr std::size_t kPacketBytes = 64 * 1024;

kvhost::ConnectionId Open() {
    kvhost::ConnectionId id = 0;
    if (!g_api.OpenDLLEx(&id)) Die("OpenDLLEx failed");
    return id;
}

// One whole job: greeting, header, job-info record, then one packet per acknowledgement.
template <class NextPacket>
void RunJob(std::size_t count, NextPacket next) {
    const kvhost::ConnectionId id = Open();
    kv::bench::ExportsChannel channel(g_api, id);
    std::uint8_t greeting = 0;
    ReadReply(channel, &greeting, 1);
    Send(channel, EncodeHeader(g_printerId, CMD_SEND_PRINT_DATA_COMPREX));
    ExpectAck(channel, "header");
    JobInfo info;
    info.userName = "bench";
    info.documentName = "throughput";
    Send(channel, EncodeJobInfo(info));
    ExpectAck(channel, "job-info record");
    for (std::size_t i = 0; i < count; ++i) {
        Send(channel, next(i));
        ExpectAck(channel, "packet");
    }
    g_api.CloseDLLEx(id);
}

long ResidentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// A 1 GiB job generated packet by packet, so that the only large memory is the module's.
void JobPeakMemory(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const std::size_t count = bytes / kPacketBytes;
    for (auto _ : state) {
        PrintDataGenerator generator(77);
        std::vector<std::uint8_t> plain(kPacketBytes);
        Bytes packet;
        // Resets the peak to the current size, so that the peak afterwards is this job's.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = ResidentKiB("VmRSS:");
        RunJob(count, [&](std::size_t i) -> const Bytes& {
            generator.Fill(plain.data(), plain.size());
            packet = EncodePacket(PacketSequence(i, count), plain, 1);
            return packet;
        });
        const long peak = ResidentKiB("VmHWM:");
        state.counters["peak_rss_growth_mib"] = static_cast<double>(peak - before) / 1024.0;
    }
}

// `n` connections open at once, each asking for one printer's status.
void StatusConnections(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<kvhost::ConnectionId> ids(n);
        for (auto& id : ids) id = Open();
        const Bytes header = EncodeHeader(g_printerId, CMD_GET_PRINTER_STATUS);
        for (auto id : ids) {
            kv::bench::ExportsChannel channel(g_api, id);
            std::uint8_t greeting = 0;
            ReadReply(channel, &greeting, 1);
            Send(channel, header);
        }
        for (auto id : ids) {
            kv::bench::ExportsChannel channel(g_api, id);
            ExpectAck(channel, "status");
            std::uint8_t reply[kStatusReplySize];
            ReadReply(channel, reply, sizeof reply);
        }
        for (auto id : ids) g_api.CloseDLLEx(id);
    }
}

void PrinterIdList(benchmark::State& state) {
    std::size_t entries = 0;
    for (auto _ : state) {
        const kvhost::ConnectionId id = Open();
        kv::bench::ExportsChannel channel(g_api, id);
        std::uint8_t greeting = 0;
        ReadReply(channel, &greeting, 1);
        Send(channel, EncodeHeader("0", CMD_GET_PRINTER_ID_LIST));
        ExpectAck(channel, "list");
        Bytes reply(4);
        ReadReply(channel, reply.data(), 4);
        const std::uint32_t length = reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<std::uint32_t>(reply[3]) << 24;
        reply.resize(4 + length);
        ReadReply(channel, reply.data() + 4, length);
        entries = reply[4] | reply[5] << 8;
        g_api.CloseDLLEx(id);
    }
    state.counters["printers"] = static_cast<double>(entries);
}

// Prints the machine-readable line besides the usual console table.
class ResultReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double toSeconds = run.time_unit == benchmark::kSecond        ? 1.0
                                     : run.time_unit == benchmark::kMillisecond ? 1e-3
                                     : run.time_unit == benchmark::kMicrosecond ? 1e-6
                                                                                : 1e-9;
            std::printf("RESULT %s %.6f", run.benchmark_name().c_str(), run.GetAdjustedRealTime() * toSeconds);
            for (const auto& [key, counter] : run.counters) std::printf(" %s=%.3f", key.c_str(), counter.value);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
};

void WriteState(const std::filesystem::path& dir, int printers) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "machine.reg") << "Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client]\n";
    std::ofstream json(dir / "printers.json");
    json << "{\n  \"printers\": [\n";
    // Short names and no DEVMODE: the printer model refuses a whole enumeration of more than about
    // 1 MB, and 5,000 printers of the usual size pass that (see bench/results.md).
    for (int i = 0; i < printers; ++i)
        json << "    {\"name\": \"P" << i << "\", \"driver\": \"D\", \"port\": \"L\", \"devmode\": null}"
             << (i + 1 < printers ? ",\n" : "\n");
    json << "  ],\n  \"drivers\": [{\"name\": \"D\", \"manufacturer\": \"K\"}]\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
    int printers = 500;
    std::string state;
    std::string module = KV_BENCH_DEFAULT_MODULE;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--printers" && i + 1 < argc)
            printers = std::atoi(argv[++i]);
        else if (a == "--state" && i + 1 < argc)
            state = argv[++i];
        else if (a == "--module" && i + 1 < argc)
            module = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (state.empty())
        state = (std::filesystem::temp_directory_path() / ("kvbench-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(state);
    WriteState(state, printers);
    ::setenv("KV_STATE_DIR", state.c_str(), 1);

    std::string error;
    if (!kvhost::LoadModule(module, g_api, error)) Die(error);
    if (!g_api.InitializeDLL(1)) Die("InitializeDLL(1) failed");

    benchmark::RegisterBenchmark("JobPeakMemory", JobPeakMemory)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("StatusConnections", StatusConnections)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("PrinterIdList", PrinterIdList)->Unit(benchmark::kMillisecond)->UseRealTime();

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    ResultReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    g_api.FinalizeDLL();
    std::filesystem::remove_all(state);
    return 0;
}
