#!/usr/bin/env bash
# Tries the built plug-in in Ardour 7, headless, and prints how many samples each export comes
# after the rendering the project asks for: a Manual take with every note moved by 2 semitones
# (normal and Live mode), and Auto mode (dry/wet at 0, where the output is the input itself,
# and correcting). 0 everywhere is right. For trying by hand; CI does not use Ardour.
#
#   scripts/ardour-alignment.sh [TAKE.wav]
#
# TAKE.wav is a sung mono take (by default a generated phrase of seven notes at 48 kHz).
# Needs Debian's ardour package (apt-get install ardour) and python3, and the build's VST3 and
# tools (scripts/build.sh); TESSIVO_VST3 names another VST3 bundle, TESSIVO_KEEP=1 keeps the
# work folder. Ardour runs with a home of its own in the work folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vst3="$(realpath "${TESSIVO_VST3:-$root/build/Tessivo_artefacts/Release/VST3/Tessivo.vst3}")"
tools="$root/build/tools"
helper="$root/scripts/ardour-alignment.py"
for need in ardour7-lua ardour7-export python3; do
    command -v "$need" > /dev/null || { echo "This needs $need (apt-get install ardour python3)."; exit 2; }
done
[ -d "$vst3" ] || { echo "There is no VST3 at $vst3: build first (scripts/build.sh)."; exit 2; }
[ -x "$tools/tessivo-project" ] && [ -x "$tools/tessivo-render" ] || { echo "Build the tools first (scripts/build.sh)."; exit 2; }

work="$(mktemp -d)"
if [ "${TESSIVO_KEEP:-0}" = 1 ]; then echo "Work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.vst3"
ln -s "$vst3" "$HOME/.vst3/Tessivo.vst3"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/Tessivo.vst3"

take="$work/take.wav"
if [ $# -ge 1 ]; then cp "$1" "$take"; else python3 "$helper" take "$take" 48000; fi
rate="$(python3 "$helper" rate "$take")"

# The projects, and what the plug-in renders of each when the host plays its input in place.
"$tools/tessivo-project" "$take" "$work/normal.state" --semitones=2 > /dev/null
"$tools/tessivo-project" "$take" "$work/live.state" --semitones=2 liveMode=1 > /dev/null
"$tools/tessivo-project" "$take" "$work/auto-dry.state" --auto dryWet=0 > /dev/null
"$tools/tessivo-project" "$take" "$work/auto.state" --auto > /dev/null
for project in normal live auto-dry auto; do
    "$tools/tessivo-render" "$take" "$work/want-$project.wav" --state="$work/$project.state" > /dev/null
done

# An empty session with the plug-in on a mono track.
cat > "$work/session.lua" << EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_sample_rate ($rate)
assert (AudioEngine:start (false) == 0)
local s = create_session ("$work/template", "trial", $rate)
assert (s)
local track = s:new_audio_track (1, 2, nil, 1, "Vocal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (s, "Tessivo", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Ardour does not know the plug-in")
assert (track:to_route ():add_processor_by_index (plugin, 0, nil, true) == 0)
s:save_state ("", false, false, false, false, false)
close_session ()
EOF
ardour7-lua "$work/session.lua" > "$work/session.log" 2>&1 || { tail -5 "$work/session.log"; exit 1; }

printf 'Ardour export of %s at %s Hz, VST3 %s\n' "$(basename "${1:-a generated phrase}")" "$rate" "$vst3"
for project in normal live auto-dry auto; do
    cp -r "$work/template" "$work/$project"
    controls=()
    [ "$project" = auto-dry ] && controls=("Dry/Wet=0")
    python3 "$helper" patch "$work/$project" trial "$work/$project.state" "$take" "${controls[@]}"
    ardour7-export -b float -o "$work/got-$project.wav" "$work/$project" trial > "$work/export-$project.log" 2>&1 \
        || { tail -5 "$work/export-$project.log"; exit 1; }
    case "$project" in
        normal) label="Manual, normal mode" ;;
        live) label="Manual, Live mode" ;;
        auto-dry) label="Auto, dry/wet 0" ;;
        auto) label="Auto, correcting (by its onset)" ;;
    esac
    python3 "$helper" measure "$label" "$work/got-$project.wav" "$work/want-$project.wav"
done
