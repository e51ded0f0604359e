#!/usr/bin/env bash
# Opens the standalone program under Xvfb with prepared per-user settings and checks what a
# user sees first: the window sizes of the Auto and Manual layouts, the settings the editor
# writes and reads, and pixels of the Auto page in the dark and light appearances at scale 1
# and 2. Screenshots of the Auto page go to the folder given (default build/standalone-checks).
#
#   scripts/standalone-checks.sh [OUTPUT_FOLDER]
#
# Needs xvfb-run, xwininfo, xdotool and ImageMagick (scripts/packages.txt installs them).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/standalone-checks}")"
app="$root/build/Tessivo_artefacts/Release/Standalone/Tessivo"

source "$root/scripts/standalone-common.sh"
underXvfb 2000x1800x24 "$out" "$0" "$out"

failures=0
check() { # description, got, expected
    if [ "$2" == "$3" ]; then echo "ok    $1: $2"; else echo "FAIL  $1: got $2, expected $3"; failures=$((failures + 1)); fi
}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
settingsOf() { echo "$1/.config/Orvanta Audio/Quillo Pro.settings"; }

# A fresh home folder holding the given settings (key=value pairs).
newHome() {
    local home="$scratch/home$RANDOM$RANDOM"
    mkdir -p "$home/.config/Orvanta Audio"
    if [ $# -gt 0 ]; then
        {
            echo '<?xml version="1.0" encoding="UTF-8"?>'
            echo '<PROPERTIES>'
            for kv in "$@"; do echo "  <VALUE name=\"${kv%%=*}\" val=\"${kv#*=}\"/>"; done
            echo '</PROPERTIES>'
        } > "$(settingsOf "$home")"
    fi
    echo "$home"
}


# The wrapper's title bar, its notice bar and borders frame the editor; measured on a fresh
# profile, whose editor is 820 x 820.
home="$(newHome)"
start "$home"
size="$(windowSize)"
frameW=$(( ${size%x*} - 820 )); frameH=$(( ${size#*x} - 820 ))
editorSize() { local s; s="$(windowSize)"; echo "$(( ${s%x*} - frameW ))x$(( ${s#*x} - frameH ))"; }
echo "      the standalone wrapper adds ${frameW} x ${frameH} px around the editor"
read -r ox oy < <(windowOrigin)
editorX=$(( ox + frameW / 2 )); editorY=$(( oy + frameH - frameW / 2 ))

# Waits up to 8 s (a loaded machine) for the editor to reach a size.
waitForSize() { for _ in $(seq 1 80); do [ "$(editorSize)" == "$1" ] && break; sleep 0.1; done; sleep 0.5; }

# Auto -> Manual -> Auto through the tabs (306, 13, 96, 26) and (241, 13, 64, 26).
xdotool mousemove $(( editorX + 354 )) $(( editorY + 26 )) click 1; waitForSize 1200x860
check "fresh profile, Manual window" "$(editorSize)" "1200x860"
import -window root -crop "1200x860+${editorX}+${editorY}" +repage "$out/manual-light-x1.png"
xdotool mousemove $(( editorX + 273 )) $(( editorY + 26 )) click 1; waitForSize 820x820
check "Auto -> Manual -> Auto restores the square" "$(editorSize)" "820x820"
# Save preset (712, 50, 32, 32): the dialog proposes "My preset" for edited settings; a typed
# name and Return write the preset file.
xdotool mousemove $(( editorX + 728 )) $(( editorY + 66 )) click 1; sleep 1
import -window root -crop "820x820+${editorX}+${editorY}" +repage "$out/save-dialog.png"
xdotool mousemove $(( editorX + 410 )) $(( editorY + 430 )) click --repeat 3 1; sleep 0.3
xdotool type --delay 30 "Warm take"; sleep 0.3; xdotool key Return; sleep 1
presets="$home/Library/Audio/Presets/Orvanta Audio/Quillo Pro"
check "Save preset writes the named preset" "$(ls "$presets" 2>/dev/null | grep -c '^Warm take')" "1"
stop
grep -q 'name="autoVisualizerStyle" val="dial3d"' "$(settingsOf "$home")"
check "first open writes autoVisualizerStyle" "$?" "0"

for scale in 3.0 0.5; do
    start "$(newHome uiScale=$scale)"
    case $scale in 3.0) want=1640x1640 ;; 0.5) want=656x656 ;; esac
    check "uiScale $scale" "$(editorSize)" "$want"
    stop
done

# pixel X Y in logical Auto-page pixels at the given scale -> sRGB hex of the screenshot.
pixel() { # shot scale x y
    convert "$1" -format '%[hex:p{'"$(( editorX + $3 * $2 ))"','"$(( editorY + $4 * $2 ))"'}]' info: 2>/dev/null | cut -c1-6
}
near() { # hexA hexB tolerance
    local a=$1 b=$2 t=$3 i
    for i in 0 2 4; do
        local da=$(( 16#${a:$i:2} - 16#${b:$i:2} ))
        [ ${da#-} -le "$t" ] || return 1
    done
    return 0
}
probe() { # description shot scale x y expected tolerance
    local got; got="$(pixel "$2" "$3" "$4" "$5")"
    if near "$got" "$6" "$7"; then echo "ok    $1: #$got"; else echo "FAIL  $1: got #$got, expected #$6"; failures=$((failures + 1)); fi
}

for appearance in dark light; do
    for scale in 1 2; do
        start "$(newHome appearance=$appearance uiScale=$scale reduceMotion=1)"
        read -r ox oy < <(windowOrigin)
        editorX=$(( ox + frameW / 2 )); editorY=$(( oy + frameH - frameW / 2 ))
        shot="$out/auto-$appearance-x$scale.png"
        import -window root -crop "$(( 820 * scale ))x$(( 820 * scale ))+${editorX}+${editorY}" +repage "$shot.full.png"
        mv "$shot.full.png" "$shot"
        editorX=0; editorY=0
        if [ $appearance = dark ]; then bg=0C0D0F; card=15171A; neutral=23252A; arc=303238; else bg=EAE8E3; card=FAF9F6; neutral=DCD9D2; arc=D9D6CF; fi
        probe "$appearance x$scale background" "$shot" "$scale" 4 4 $bg 2
        probe "$appearance x$scale enhancement card face" "$shot" "$scale" 585 560 $card 3
        probe "$appearance x$scale input meter track" "$shot" "$scale" 550 700 $neutral 3
        probe "$appearance x$scale Humanize knob track" "$shot" "$scale" 365 540 $arc 12
        stop
    done
done

# "Light" with a capital L is not the light appearance.
start "$(newHome appearance=Light)"
read -r ox oy < <(windowOrigin)
import -window root -crop "820x820+$(( ox + frameW / 2 ))+$(( oy + frameH - frameW / 2 ))" +repage "$scratch/capital.png"
editorX=0; editorY=0
probe "appearance Light (capital) is dark" "$scratch/capital.png" 1 4 4 0C0D0F 2
stop

echo
if [ $failures -eq 0 ]; then echo "All standalone checks passed; screenshots in $out"; else echo "$failures standalone checks failed"; fi
exit $(( failures > 0 ))
