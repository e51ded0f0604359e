#!/usr/bin/env bash
# The Windows x86-64 deliverables, cross-built with mingw-w64 into build-windows/:
# installs what is missing, builds the static Windows libraries once, then the project.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
TESSIVO_PACKAGES="$root/scripts/packages-windows.txt" bash "$root/scripts/setup.sh"
bash "$root/scripts/windows-deps.sh"
jobs="${TESSIVO_JOBS:-$(nproc)}"
cmake -S "$root" -B "$root/build-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTESSIVO_BUILD_BENCH=OFF "$@"
cmake --build "$root/build-windows" --parallel "$jobs"
