#!/usr/bin/env bash
# Runs the benchmarks of bench/ on an already built tree and writes bench/results.md and
# bench/results.json: the job path against its limit (fastest inflate plus one write per packet),
# end to end through kvhost and with 16 jobs at once, the peak memory of a 1 GiB job, and the
# scaling of the status command and the printer-ID list, each as a ratio measured in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
TOOLS_BENCH=$BUILD/bench/bench_tools_bench
JOBPATH_BENCH=$BUILD/bench/bench_jobpath_bench
RESULTS=bench/results.md
JSON=bench/results.json
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

[ -x "$TOOLS_BENCH" ] || { echo "bench: $TOOLS_BENCH is missing (is libbenchmark-dev installed?)" >&2; exit 1; }
[ -x "$JOBPATH_BENCH" ] || { echo "bench: $JOBPATH_BENCH is missing" >&2; exit 1; }

echo "bench: the job path against its limit (256 MiB per figure, medians of 5 runs)"
"$JOBPATH_BENCH" --megabytes 256 --runs 5 | tee "$WORK/jobpath.txt"

echo "bench: throughput, memory and connection scaling (500 printers)"
"$TOOLS_BENCH" --benchmark_color=false --printers 500 --state "$WORK/state-500" | tee "$WORK/run-500.txt"
# The list needs a spooler of each size, hence a module of each: two short runs back to back, so
# that both figures see the same load.
echo "bench: printer-ID list with 500 and 5000 printers"
"$TOOLS_BENCH" --benchmark_color=false --printers 500 --state "$WORK/list-500" \
  --benchmark_filter='PrinterIdList' | tee "$WORK/list-500.txt"
"$TOOLS_BENCH" --benchmark_color=false --printers 5000 --state "$WORK/list-5000" \
  --benchmark_filter='PrinterIdList' | tee "$WORK/run-5000.txt"

# "RESULT <name> <seconds> [key=value ...]" lines.
seconds() { grep -ho "RESULT $1[^ ]* [0-9.]*" "$2" | head -1 | awk '{print $3}'; }
counter() { grep -ho "RESULT $1.*" "$2" | head -1 | grep -o "$3=[0-9.]*" | cut -d= -f2; }
key() { awk -v k="$1" '$1 == "KEY" && $2 == k {print $3}' "$WORK/jobpath.txt"; }
RSS=$(counter JobPeakMemory "$WORK/run-500.txt" peak_rss_growth_mib)
S100=$(seconds StatusConnections/100/ "$WORK/run-500.txt")
S1000=$(seconds StatusConnections/1000/ "$WORK/run-500.txt")
L500=$(seconds PrinterIdList "$WORK/list-500.txt")
L5000=$(seconds PrinterIdList "$WORK/run-5000.txt")
JOBK=$(key job_path_vs_limit)
E2EK=$(key end_to_end_vs_limit)
CONCK=$(key concurrent_16_vs_1)
FASTK=$(key fastest_inflate_vs_zlib)
CORES=$(nproc)
for v in RSS S100 S1000 L500 L5000 JOBK E2EK CONCK FASTK; do
  [ -n "${!v}" ] || { echo "bench: no figure for $v" >&2; exit 1; }
done

verdict() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = (op == ">=") ? v >= t : v < t; print ok ? "met" : "**missed**" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
STATUS=$(ratio "$S1000" "$S100")
LIST=$(ratio "$L5000" "$L500")
mib_s() { awk -v s="$1" 'BEGIN { printf "%.1f", 256 / s }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }

{
  echo "# Benchmark results"
  echo
  echo "Written by \`make bench\` (scripts/bench.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores,"
  echo "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory, load average $(cut -d' ' -f1-3 /proc/loadavg);"
  BUILD_TYPE=$(grep -m1 '^CMAKE_BUILD_TYPE' "$BUILD/CMakeCache.txt" | cut -d= -f2)
  echo "build \`$BUILD\` (${BUILD_TYPE:-RelWithDebInfo}), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo "The module is loaded from libkvclnt.so and driven through its exports, as kvhost does, in one process"
  echo "with its own state folder; each ratio compares two figures of the same run."
  echo
  echo "| benchmark | figures | ratio | target | |"
  echo "|---|---|---|---|---|"
  k1() { printf "%.0f" "$(key "$1")"; }
  echo "| job path: 256 MiB of print data (about 3:1) in 64 KiB packets through the exports into a spooler printer, against the limit (ISA-L inflate plus one write per packet), timed in turns packet by packet | job $(k1 print_64k_job_mib_s) MiB/s, limit $(k1 print_64k_limit_mib_s) MiB/s in separate runs | $JOBK | at least 0.9 | $(verdict "$JOBK" ">=" 0.9) |"
  echo "| end to end: the same packets from a remote side over loopback through kvhost, against the limit, timed in turns | $(k1 print_64k_end_to_end_mib_s) MiB/s in separate runs | $E2EK | at least 0.8 | $(verdict "$E2EK" ">=" 0.8) |"
  echo "| the loopback floor: the same packets from the same remote side to a bridge without the module that inflates, writes and acknowledges them itself, against the limit; and end to end against it | $(k1 print_64k_loopback_floor_mib_s) MiB/s | $(key loopback_floor_vs_limit); end to end $(key print_64k_end_to_end_vs_loopback_floor) of it | what loopback allows here | |"
  if [ "$CORES" -ge 8 ]; then CONCV=$(verdict "$CONCK" ">=" 6); else CONCV="(fewer than 8 cores)"; fi
  echo "| 16 jobs on 16 connections at once against one job, total throughput | $(k1 concurrent_16_mib_s) against $(k1 concurrent_1_mib_s) MiB/s | $CONCK | at least 6 | $CONCV |"
  echo "| the job path's inflate (ISA-L) against zlib \`uncompress\` of the same packets | $(k1 print_64k_inflate_mib_s) against $(k1 print_64k_zlib_mib_s) MiB/s | $FASTK | for the record | |"
  echo "| peak resident size growth while a 1 GiB job is printed | $RSS MiB | | below 64 MiB | $(verdict "$RSS" "<" 64) |"
  echo "| 1,000 against 100 connections open at once, each doing one status command | $(ms "$S1000") ms against $(ms "$S100") ms | $STATUS | within 12 | $(verdict "$STATUS" "<" 12.0001) |"
  echo "| printer-ID list of 5,000 against 500 printers | $(ms "$L5000") ms against $(ms "$L500") ms | $LIST | within 12 | $(verdict "$LIST" "<" 12.0001) |"
  echo
  echo "Job path figures in MiB/s (median of 5 runs of 256 MiB each); the ratios to the limit of the same data"
  echo "are medians of 5 further runs in which each packet's way is timed in turns with the limit's step for it"
  echo "(the machine's speed drifts between runs by more than the differences measured):"
  echo
  echo "| data, packets | zlib | ISA-L | limit | job path | ratio | end to end | ratio | loopback floor | ratio |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for set in print_64k print_1m random_64k random_1m; do
    echo "| $set | $(k1 ${set}_zlib_mib_s) | $(k1 ${set}_inflate_mib_s) | $(k1 ${set}_limit_mib_s) | $(k1 ${set}_job_mib_s) | $(key ${set}_job_vs_limit) | $(k1 ${set}_end_to_end_mib_s) | $(key ${set}_end_to_end_vs_limit) | $(k1 ${set}_loopback_floor_mib_s) | $(key ${set}_loopback_floor_vs_limit) |"
  done
  echo
  echo "Notes: the printers of the list benchmark have short names and no DEVMODE, because the printer model"
  echo "refuses a spooler enumeration larger than about 1 MB (printers/PrinterIter.cpp), which 5,000 printers"
  echo "of the usual size exceed. The job figures include SendDLLEx, the acknowledgement round trip of every"
  echo "packet and the spooler's file writes; bench/README.md has the profile and the loopback floor."
  echo "The two printer-ID list figures come from two processes started back to back (one spooler each)."
  for other in "$BUILD"/bench/bench_*; do
    [ "$other" = "$TOOLS_BENCH" ] && continue
    [ -x "$other" ] || continue
    echo
    echo "## $(basename "$other")"
    echo
    echo '```'
    "$other" --benchmark_color=false 2>/dev/null | grep -v '^\*\*\*WARNING' || true
    echo '```'
  done
} > "$RESULTS"
# One flat object of named numbers: every KEY line of the job-path run and the other ratios.
{
  echo "{"
  awk '$1 == "KEY" {printf "  \"%s\": %s,\n", $2, $3}' "$WORK/jobpath.txt"
  echo "  \"job_peak_rss_growth_mib\": $RSS,"
  echo "  \"status_1000_vs_100\": $STATUS,"
  echo "  \"printer_list_5000_vs_500\": $LIST"
  echo "}"
} > "$JSON"
echo "bench: wrote $RESULTS and $JSON"
cat "$RESULTS"
