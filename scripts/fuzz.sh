#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address sanitizer on) in their own build folder
# and runs each for a bounded time. Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-60}}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${FUZZ_JOBS:-5}"

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSIVO_BUILD_FUZZ=ON -DTESSIVO_BUILD_TESTS=OFF -DTESSIVO_BUILD_BENCH=OFF > "$build/configure.log"
ninja -C "$build" -j "$jobs" tessivo_fuzz_state tessivo_fuzz_preset

status=0
for target in state preset; do
    corpus="$build/corpus-$target"
    artifacts="$build/artifacts-$target"
    mkdir -p "$corpus" "$artifacts"
    echo "== fuzzing $target for ${seconds}s"
    if TESSIVO_FUZZ_SEEDS="$corpus" "$build/fuzz/tessivo_fuzz_$target" "$corpus" \
            -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" > "$build/fuzz-$target.log" 2>&1; then
        tail -n 8 "$build/fuzz-$target.log"
    else
        status=1
        echo "!! $target: the fuzzer found a problem; input kept in $artifacts"
        grep -v '^#[0-9]' "$build/fuzz-$target.log" | tail -n 60
    fi
done
exit $status
