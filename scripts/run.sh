#!/usr/bin/env bash
# Set-up, build, then start the standalone program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
exec "$root/build/Tessivo_artefacts/Release/Standalone/Tessivo" "$@"
