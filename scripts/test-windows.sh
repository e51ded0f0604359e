#!/usr/bin/env bash
# Builds the Windows x86-64 deliverables and tries them under Wine on a virtual display:
# the Windows test host loads the Windows Tessivo.vst3, the engine and analysis suites run,
# and the standalone program opens its window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build-windows.sh"

build="$root/build-windows"
export WINEPREFIX="${TESSIVO_WINEPREFIX:-$HOME/.cache/tessivo/wine}"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

# The cases that need what the Windows build leaves out: FFmpeg writes the MP3 and M4A test
# files, and only Linux lets the audio-thread probe see locks and the C heap.
linux_only="ImportTest.eachFormatImportsAFileMadeForIt:ImportTest.damagedFilesOfEveryFormatAreRefusedOrReadNeverCrash"
linux_only+=":ImportTest.lyingOrCutOffHeadersAreRefusedBeforeAnyAllocation:AudioThreadProbe*"

xvfb-run -a -s "-screen 0 1280x1024x24" bash -s "$build" "$linux_only" <<'EOF'
set -euo pipefail
build="$1"; linux_only="$2"
wineboot --init >/dev/null 2>&1 || true
status=0
for suite in plugin core manual_analysis; do
  exe="$build/tests/tessivo_tests_$suite.exe"
  echo "== Windows: tessivo_tests_$suite under Wine"
  wine "$exe" --gtest_brief=1 "--gtest_filter=-$linux_only" || status=1
done

echo "== Windows: the standalone program opens its window"
app="$build/Tessivo_artefacts/Release/Standalone/Tessivo.exe"
wine "$app" >/dev/null 2>&1 &
pid=$!
found=no
for _ in $(seq 1 60); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tessivo"'; then found=yes; break; fi
  sleep 1
done
kill "$pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true
if [ "$found" = yes ]; then echo "Tessivo.exe opened its window"; else echo "Tessivo.exe showed no window"; status=1; fi
exit $status
EOF
