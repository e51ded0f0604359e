#!/usr/bin/env bash
# Builds the ARA tests with ThreadSanitizer in their own build folder and runs them: the
# playback renderer's region list, the document lock and the reading threads are checked for
# data races while a second thread renders. Usage: scripts/tsan.sh [gtest filter]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${TESSIVO_JOBS:-5}"
filter="${1:-*}"

mkdir -p "$build"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIVO_SANITIZE=thread \
    -DTESSIVO_BUILD_BENCH=OFF > "$build/configure.log"
cmake --build "$build" --parallel "$jobs" --target tessivo_tests_ara
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/tests/tessivo_tests_ara" --gtest_filter="$filter"
