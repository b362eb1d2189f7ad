// The log call's cost: a call site whose level is off against an empty function call in the same run
// (the "ratio" counter should stay near 1), and enabled logging from 4 threads into one shared file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "foundation/DebugLog.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/interface/kernel.h"
#include "tests/interface/registry.h"

namespace {

std::filesystem::path g_offFolder;  // a state folder without log settings
std::filesystem::path g_onFolder;   // a state folder whose DebugLevel is 7

// mkdtemp replaces the six X characters in place, so it needs the writable buffer from data(), and
// afterwards pattern holds the path of the folder just created.
std::filesystem::path MakeFolder(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

// Goes from the settings' source to their reader: first the folder, then the registry, and the log
// last, so that its reload comes after the switch.
void UseStateFolder(const std::filesystem::path& folder) {
    kv::platform::SetStateDirForTesting(folder.string());
    kv::platform::registry::Reset();
    theDebugLog.ReloadForTesting();
}

void LogOff(const benchmark::State&) { UseStateFolder(g_offFolder); }
void LogOn(const benchmark::State&) {
    // The previous log goes before the reload, so lines of an earlier run don't pile up in the
    // file; remove doesn't fail when the file isn't there yet.
    std::filesystem::remove(g_onFolder / "bench.log");
    UseStateFolder(g_onFolder);
}

// The attributes keep this a real call: without them the compiler could inline the body or tailor
// it to its callers, and the yardstick would shrink to nothing.
__attribute__((noinline, noipa)) void EmptyFunction(int value, const char16_t* text) {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(text);
}

// 64 characters are too long for a string's internal buffer, so each call allocates; a disabled
// log call that still evaluated its arguments would show it in the ratio.
std::u16string CostlyText() {
    return std::u16string(64, u'x');
}

constexpr const char16_t* kLocation = u"..\\log_bench:48 [BM_DisabledLogCall] ";

void BM_EmptyFunctionCall(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        EmptyFunction(++i, kLocation);
}
BENCHMARK(BM_EmptyFunctionCall)->Setup(LogOff);

void BM_DisabledLogCall(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        KV_LOG(KV_LOG_INFO, kLocation, u"value %d text %s", ++i, CostlyText());
        // Makes the compiler assume memory has changed, so it can't carry values read from memory
        // over from one pass to the next.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledLogCall)->Setup(LogOff);

// Both kinds of call timed side by side in one benchmark, so the ratio compares like with like.
void BM_DisabledLogAgainstEmptyCall(benchmark::State& state) {
    // Three clock readings cover 20,000 calls, which keeps the clock's own cost out of the
    // per-call figures.
    constexpr int kCalls = 10000;
    double logSeconds = 0;
    double emptySeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            KV_LOG(KV_LOG_INFO, kLocation, u"value %d text %s", i, CostlyText());
            benchmark::ClobberMemory();
        }
        const auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            EmptyFunction(i, kLocation);
            benchmark::ClobberMemory();
        }
        const auto end = std::chrono::steady_clock::now();
        logSeconds += std::chrono::duration<double>(middle - start).count();
        emptySeconds += std::chrono::duration<double>(end - middle).count();
    }
    // With 10 iterations this is 100,000 calls, so 0.0002 s in total comes out as 2 ns per call.
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["disabled_log_ns"] = logSeconds * 1e9 / calls;
    state.counters["empty_call_ns"] = emptySeconds * 1e9 / calls;
    state.counters["ratio"] = emptySeconds > 0 ? logSeconds / emptySeconds : 0;
}
BENCHMARK(BM_DisabledLogAgainstEmptyCall)->Setup(LogOff);

void BM_EnabledLogging(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        KV_LOG(KV_LOG_INFO, u"..\\log_bench:96 [BM_EnabledLogging] ", u"thread %d line %d of the benchmark", state.thread_index(),
               ++i);
    // Each thread reports its own iterations; the library sums them and divides by the elapsed
    // time, giving the rate of all four together.
    state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time counts here, since CPU time would miss any wait of the threads on one another.
BENCHMARK(BM_EnabledLogging)->Setup(LogOn)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    g_offFolder = MakeFolder("kvbench-off");
    g_onFolder = MakeFolder("kvbench-on");
    // Must precede the registry writes below, so that they go to this folder and the other one
    // stays without log settings.
    UseStateFolder(g_onFolder);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 1;
    const DWORD level = 7;
    const std::u16string file = kv::text::FromUtf8((g_onFolder / "bench.log").string());
    RegSetValueExW(key, u"DebugLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof(level));
    // The size is in bytes and includes the terminating null: a path of 20 characters gives 21 * 2
    // = 42.
    RegSetValueExW(key, u"DebugFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                   static_cast<DWORD>((file.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Moves the log off g_onFolder before that folder is deleted.
    UseStateFolder(g_offFolder);
    kv::platform::SetStateDirForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(g_offFolder, ignored);
    std::filesystem::remove_all(g_onFolder, ignored);
    return 0;
}
