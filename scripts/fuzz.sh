#!/usr/bin/env bash
# Builds the protocol fuzzer (fuzz/, clang with libFuzzer, ASan and UBSan) into build-fuzz and runs
# it for SECONDS (default 60) on the seed corpus. A crash, leak or hang fails the run; the input that
# caused it is kept in fuzz/crashes/.
#   usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh
cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS"

SEEDS=$BUILD/seeds
CORPUS=$BUILD/corpus
STATE=$BUILD/state
rm -rf "$SEEDS" "$STATE"
mkdir -p "$CORPUS" "$STATE" fuzz/crashes
"$BUILD/kv_fuzz_seeds" "$SEEDS"

export KV_STATE_DIR
KV_STATE_DIR=$(cd "$STATE" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# New inputs go to the corpus folder (kept between runs); the seeds and the kept inputs of earlier
# faults (fuzz/crashes/, see its README) are read only, so every run replays those first.
"$BUILD/kv_proto_fuzzer" -max_total_time="$SECONDS_TO_RUN" -timeout=30 -rss_limit_mb=4096 -max_len=200000 \
  -print_final_stats=1 -artifact_prefix=fuzz/crashes/ "$CORPUS" "$SEEDS" fuzz/crashes
