// The printer model on its own, in this process: building the list from 1,000 and from 10,000
// printers, and a property request answered from the properties cache against the same request
// computed on demand. Each pair is measured in one run; the ratios and their targets are printed at
// the end as "RATIO <name> <value> target <op> <limit> <met|missed>" lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "printers/CacheWorker.h"
#include "printers/PrinterList.h"
#include "tests/interface/kernel.h"
#include "tests/interface/spooler.h"

namespace {

// The application's configuration as the printer list reads it: the built-in defaults, new printers
// enabled, and the property cache switched as each benchmark needs.
class BenchApplication : public kv::config::IApplicationConfiguration {
public:
    explicit BenchApplication(bool caching) : m_configuration(FALSE) {
        m_configuration.UpdateFullValues([&](FullConfigurationValues& v) {
            v.DefPrintState = 1;
            v.SendProperties = 1;
            v.CachePrinterProperties = caching ? 1 : 0;
        });
        kv::config::SetApplicationConfiguration(this);
    }
    ~BenchApplication() override { kv::config::SetApplicationConfiguration(nullptr); }
    CFullConfiguration* GetConfiguration() override { return &m_configuration; }
    void LockConfiguration() override { m_lock.lock(); }
    void UnlockConfiguration() override { m_lock.unlock(); }

private:
    CFullConfiguration m_configuration;
    std::recursive_mutex m_lock;
};

// A fresh state folder with `printers` printers of one driver (papers, trays and resolutions as a
// real laser printer reports them) and an empty registry.
std::filesystem::path FreshState(int printers) {
    static int serial = 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kvbench-list-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream json(dir / "printers.json");
    json << "{\"printers\": [\n";
    for (int i = 0; i < printers; ++i)
        json << "  {\"name\": \"Floor " << i / 100 << " Printer " << i << "\", \"driver\": \"Laser\", \"port\": \"IP_10.0."
             << i / 250 << "." << i % 250 << "\", \"comment\": \"Queue " << i << "\"}" << (i + 1 < printers ? ",\n" : "\n");
    json << "], \"drivers\": [{\"name\": \"Laser\", \"manufacturer\": \"Kelvane\",\n"
            "  \"bins\": [{\"id\": 7, \"name\": \"Automatically Select\"}, {\"id\": 1, \"name\": \"Tray 1\"}, {\"id\": 2, \"name\": \"Tray 2\"}],\n"
            "  \"papers\": [";
    for (int p = 0; p < 20; ++p)
        json << (p ? "," : "") << "{\"id\": " << p + 1 << ", \"name\": \"Paper " << p
             << "\", \"width\": 2100, \"length\": 2970, \"printable\": [42, 42, 2058, 2928]}";
    json << "],\n  \"resolutions\": [[1200, 1200], [600, 600], [300, 300]], \"duplex\": true, \"color\": true}]}\n";
    json.close();
    kv::platform::SetStateDirForTesting(dir.string());
    kv::platform::spooler::ResetForTesting();
    return dir;
}

void RemoveState(const std::filesystem::path& dir) {
    kv::platform::spooler::ResetForTesting();
    kv::platform::SetStateDirForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::map<std::string, double> g_seconds;  // per benchmark, the time of one iteration

// Initialize of a list, as at the module's start: the saved list (none the first time), the
// spooler's printers, the printer IDs, the observers and the save. Each iteration in a folder of its
// own, so that every build is a first one.
void BuildList(benchmark::State& state) {
    const int printers = static_cast<int>(state.range(0));
    BenchApplication application(false);
    double total = 0;
    for (auto _ : state) {
        const std::filesystem::path dir = FreshState(printers);
        {
            CPrinterList list;
            const auto start = std::chrono::steady_clock::now();
            if (!list.Initialize(nullptr, 1)) state.SkipWithError("Initialize failed");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            if (list.GetCount() != printers) state.SkipWithError("not every printer is in the list");
        }
        RemoveState(dir);
    }
    g_seconds["BuildList/" + std::to_string(printers)] = total / static_cast<double>(state.iterations());
}

PropertyRequestOptions AllParts() {
    PropertyRequestOptions o;
    o.Comments = o.Color = o.Capability2 = o.SecurePrint = o.Punch = o.Staple = o.Bind = o.NUp = 1;
    return o;
}

// The same request, for a printer whose block the cache holds and for one without caching.
void PropertyRequest(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    const std::filesystem::path dir = FreshState(20);
    BenchApplication application(cached);
    double total = 0;
    {
        CPrinterList list;
        if (!list.Initialize(nullptr, 1)) state.SkipWithError("Initialize failed");
        if (cached) CCacheWorker::WaitForPendigWorkers(60000);
        const PropertyRequestOptions all = AllParts();
        for (auto _ : state) {
            CAdvMemFile out;
            const auto start = std::chrono::steady_clock::now();
            if (!list.GetPrinterProps(1, &out, &all) || out.GetLength() == 0) state.SkipWithError("no properties");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
        }
    }
    RemoveState(dir);
    g_seconds[cached ? "PropertyRequest/cached" : "PropertyRequest/on-demand"] = total / static_cast<double>(state.iterations());
}

void Ratio(const char* name, double value, const char* op, double limit) {
    const bool met = op[0] == '<' ? value < limit : value >= limit;
    std::printf("RATIO %s %.2f target %s %.0f %s\n", name, value, op, limit, met ? "met" : "missed");
}

}  // namespace

BENCHMARK(BuildList)->Arg(1000)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PropertyRequest)->Arg(1)->Arg(0)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_seconds.count("BuildList/1000") && g_seconds.count("BuildList/10000"))
        Ratio("list-build-10000-over-1000", g_seconds["BuildList/10000"] / g_seconds["BuildList/1000"], "<", 15);
    if (g_seconds.count("PropertyRequest/cached") && g_seconds.count("PropertyRequest/on-demand"))
        Ratio("property-request-on-demand-over-cached",
              g_seconds["PropertyRequest/on-demand"] / g_seconds["PropertyRequest/cached"], ">=", 10);
    return 0;
}
