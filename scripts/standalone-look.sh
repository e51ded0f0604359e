#!/usr/bin/env bash
# Opens the standalone program under Xvfb in the dark and the light appearance and takes
# screenshots of every menu, alert and dialog it opens, to look at: the save-preset dialog, the
# wrapper's Options menu and audio settings, the Manual page's View, Algorithm and Export
# menus, the import file chooser, the question before an import and the status line after a
# damaged file. The take has a long name without spaces with Japanese characters in it, so the
# file chooser, the status line (cut with "…") and its tooltip show how such names are drawn.
#
#   scripts/standalone-look.sh [OUTPUT_FOLDER]
#
# Needs xvfb-run, xdotool, xwininfo, ImageMagick and python3 (scripts/packages.txt).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/standalone-look}")"
app="$root/build/Tessivo_artefacts/Release/Standalone/Tessivo"

source "$root/scripts/standalone-common.sh"
underXvfb 1920x1200x24 "$out" "$0" "$out"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
take="$scratch/a_very_long_take_name_a_very_long_take_name_日本語_Señor–ü.wav"
# Three seconds of a sung-like tone (A3 with vibrato and a few harmonics), to import.
python3 - "$take" <<'PY'
import math, struct, sys, wave
rate, seconds = 44100, 3.0
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    phase, frames = 0.0, bytearray()
    for i in range(int(rate * seconds)):
        t = i / rate
        f = 220.0 * 2 ** (0.3 * math.sin(2 * math.pi * 5.5 * t) / 12)
        phase += 2 * math.pi * f / rate
        v = sum(math.sin(k * phase) / k for k in range(1, 6)) * 0.25 * min(1.0, t * 8, (seconds - t) * 8)
        frames += struct.pack("<h", int(v * 32767))
    w.writeframes(bytes(frames))
PY

# Types a file's path into the open file chooser's name box and opens it.
choose() {
    local chooser geometry
    chooser="$(xdotool search --onlyvisible --name '^Import a vocal recording$' 2>/dev/null | head -1)"
    [ -n "$chooser" ] || { echo "  (no file chooser open)"; return; }
    read -r cx cy cw ch < <(xwininfo -id "$chooser" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
    xdotool mousemove $(( cx + cw / 2 )) $(( cy + ch - 64 )) click 1; sleep 0.3
    # The folder first (the chooser goes there), then the file's name.
    xdotool type --delay 20 "$(dirname "$1")/"; xdotool key Return; sleep 0.5
    xdotool type --delay 20 "$(basename "$1")"; xdotool key Return
}
broken="$scratch/damaged.wav"
head -c 3000 /dev/urandom > "$broken"

shot() { import -window root "$out/$1.png"; echo "  $out/$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1}"; }

for appearance in dark light; do
    home="$scratch/home-$appearance"
    mkdir -p "$home/.config/Orvanta Audio"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="appearance" val="%s"/>\n  <VALUE name="reduceMotion" val="1"/>\n</PROPERTIES>\n' \
        "$appearance" > "$home/.config/Orvanta Audio/Quillo Pro.settings"
    # ALSA's null device: the processor runs, so an imported take is analysed and rendered.
    printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$home/.asoundrc"
    start "$home"
    read -r ox oy < <(windowOrigin)
    # The wrapper's title bar (26 px) and notice bar (30 px) lie above the editor, 4-px borders around it.
    ex=$(( ox + 4 )); ey=$(( oy + 60 ))
    echo "$appearance:"

    click $(( ex + 728 )) $(( ey + 66 ))                      # Save preset
    shot "$appearance-save-preset-dialog"
    xdotool key Escape; sleep 0.5

    click $(( ox + 38 )) $(( oy + 13 ))                       # the wrapper's Options button
    shot "$appearance-options-menu"
    click $(( ox + 98 )) $(( oy + 20 )) 1.5                   # Audio/MIDI Settings...
    shot "$appearance-audio-settings"
    xdotool key Escape; sleep 0.5

    click $(( ex + 354 )) $(( ey + 26 )) 1.5                  # Manual tab
    click $(( ex + 601 )) $(( ey + 132 ))                     # Scan: armed, the status line says so
    shot "$appearance-scan-armed"
    click $(( ex + 601 )) $(( ey + 132 ))                     # and cancelled again

    click $(( ex + 74 )) $(( ey + 86 )) 1.5                   # Import: the file chooser
    shot "$appearance-file-chooser"
    choose "$take"; sleep 6
    shot "$appearance-manual-page"
    xdotool mousemove $(( ex + 190 )) $(( ey + 86 )); sleep 2.5   # the status line's tooltip
    shot "$appearance-status-tooltip"

    click $(( ex + 190 )) $(( ey + 132 ))                     # View
    shot "$appearance-view-menu"
    xdotool key Escape; sleep 0.5
    click $(( ex + 347 )) $(( ey + 86 ))                      # Algorithm
    shot "$appearance-algorithm-menu"
    xdotool key Escape; sleep 0.5
    click $(( ex + 1134 )) $(( ey + 86 ))                     # Export
    shot "$appearance-export-menu"
    xdotool key Escape; sleep 0.5

    click $(( ex + 600 )) $(( ey + 700 )) 0.3                 # an edit: every note a semitone up
    xdotool key ctrl+a; sleep 0.3; xdotool key Up; sleep 0.5
    click $(( ex + 74 )) $(( ey + 86 )) 1.5                   # Import again, over edits: the question
    choose "$take"; sleep 1.5
    shot "$appearance-question-alert"
    xdotool key Escape; sleep 0.5

    click $(( ex + 74 )) $(( ey + 86 )) 1.5                   # Import a damaged file: the status says why
    choose "$broken"; sleep 1.5
    xdotool key Return; sleep 3                               # confirm the question
    shot "$appearance-status-import-error"

    stop
done
