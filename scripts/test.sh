#!/usr/bin/env bash
# Set-up, build, then run every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
jobs="${TESSIVO_JOBS:-$(nproc)}"
cd "$root/build"
ctest --output-on-failure --parallel "$jobs" --timeout 900
