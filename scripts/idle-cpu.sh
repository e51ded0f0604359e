#!/usr/bin/env bash
# Measures what an idle window costs under Xvfb, on a fresh profile, after its intro: the
# standalone program with no audio device and with ALSA's null device, and the plug-in's editor
# open in a host that does nothing else (bench/idle, built with the tests). Prints the CPU share
# of the whole process, of each busy thread and of the X server over the measured seconds.
#
#   scripts/idle-cpu.sh [SECONDS] [PROGRAM]
#
# Needs xvfb-run and bc (scripts/packages.txt installs them).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
app="${2:-$root/build/Tessivo_artefacts/Release/Standalone/Tessivo}"
host="$root/build/bench/tessivo_idle_host"

if [ -z "${TESSIVO_UNDER_XVFB:-}" ]; then
    [ -x "$app" ] || { echo "Build the standalone program first ($app)."; exit 2; }
    TESSIVO_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$seconds" "$app"
fi

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "$1" 2>/dev/null || echo 0; }
share() { echo "scale=1; $1 * 100 / $hz / $seconds" | bc; }
xserver=$(pgrep -n Xvfb)

measure() { # description, null device (0 or 1), program (default the standalone)
    local home; home="$(mktemp -d)"
    mkdir -p "$home/.config/Orvanta Audio"
    [ "$2" = 1 ] && printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$home/.asoundrc"
    HOME="$home" "${3:-$app}" > "$home/log" 2>&1 &
    local pid=$!
    sleep 6 # start-up, device opening and the intro animation
    declare -A before
    local t
    for t in /proc/$pid/task/*; do before[${t##*/}]=$(ticks "$t/stat"); done
    local p0 x0; p0=$(ticks /proc/$pid/stat); x0=$(ticks /proc/$xserver/stat)
    sleep "$seconds"
    local p1 x1; p1=$(ticks /proc/$pid/stat); x1=$(ticks /proc/$xserver/stat)
    echo "$1: process $(share $(( p1 - p0 ))) %, X server $(share $(( x1 - x0 ))) %"
    for t in /proc/$pid/task/*; do
        local d=$(( $(ticks "$t/stat") - ${before[${t##*/}]:-0} ))
        [ $d -gt 0 ] && echo "    thread \"$(cat "$t/comm")\": $(share $d) %"
    done
    kill $pid; wait $pid 2>/dev/null
    rm -rf "$home"
}

measure "no audio device" 0
measure "ALSA null device" 1
if [ -x "$host" ]; then
    measure "plug-in editor open in a host, no audio" 0 "$host"
else
    echo "(no $host: build the tests to measure the plug-in's editor)"
fi
