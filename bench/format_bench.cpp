// The formatter's cost on a typical log line: the bounded form (what the log call uses, no allocation)
// and the string form, against snprintf of the same narrow line as a yardstick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/format.h"

namespace {

const char16_t kPrinter[] = u"\\\\srv\\Printer on floor 3";

void BoundedLogLine(benchmark::State& state) {
    char16_t buffer[1024];
    for (auto _ : state) {
        kv::fmt::Bounded r = kv::fmt::FormatBoundedW(buffer, 1024, u"job %lu for %s: %I64u bytes, status 0x%08X",
                                                     4711u, kPrinter, 123456789ULL, 0x80004005u);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BoundedLogLine);

void StringLogLine(benchmark::State& state) {
    for (auto _ : state) {
        std::u16string s = kv::fmt::FormatW(u"job %lu for %s: %I64u bytes, status 0x%08X", 4711u, kPrinter,
                                            123456789ULL, 0x80004005u);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(StringLogLine);

void SnprintfYardstick(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        int n = std::snprintf(buffer, sizeof buffer, "job %u for %s: %llu bytes, status 0x%08X", 4711u,
                              "\\\\srv\\Printer on floor 3", 123456789ULL, 0x80004005u);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(SnprintfYardstick);

}  // namespace

BENCHMARK_MAIN();
