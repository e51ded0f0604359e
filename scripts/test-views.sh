#!/usr/bin/env bash
# Runs the view tests of a build folder (default build/) on a virtual display this script starts
# for itself: the editor, the Manual workspace and the ARA side's editor binding, with the cases
# that need a display (dialogs, windows on the desktop) taken as well. JUCE falls back to ":0"
# when DISPLAY is unset, so the tests get the display of this script's own X server, never one
# they did not ask for; scripts/test.sh runs them as the environment has it (usually without a
# display, where the cases that need one skip). Here a case that finds no display fails.
# Usage: scripts/test-views.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"

# A display number of its own, well away from ":0" (which the tests of a run without a display
# would reach): Xvfb refuses a number in use, and says the number once it listens.
scratch="$(mktemp -d)"
xvfb=""
trap '[ -z "$xvfb" ] || kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 1 20); do
    number=$(( 100 + RANDOM % 800 ))
    : > "$scratch/display"
    Xvfb ":$number" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$scratch/display" 2> "$scratch/xvfb.log" &
    xvfb=$!
    for _ in $(seq 1 100); do
        [ -s "$scratch/display" ] && break
        kill -0 $xvfb 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$scratch/display" ] && break
    kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; xvfb=""
done
[ -n "$xvfb" ] || { cat "$scratch/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$number"
unset XAUTHORITY
# The display is this script's own: a case that finds none fails here rather than skipping.
export TESSIVO_REQUIRE="${TESSIVO_REQUIRE:+$TESSIVO_REQUIRE,}display"

echo "== view tests on the virtual display $DISPLAY"
status=0
run() { # suite [gtest filter]
    echo "== tessivo_tests_$1${2:+ ($2)}"
    "$build/tests/tessivo_tests_$1" --gtest_brief=1 ${2:+"--gtest_filter=$2"} || status=1
}
run ui
run ui_manual
run ara 'AraEditorFixture.*'
exit $status
