# Sourced by the scripts that drive the standalone program ($app) under Xvfb.

# `underXvfb SCREEN OUT SCRIPT ARGS...` re-runs the calling script under its own virtual X
# server (screen WIDTHxHEIGHTxDEPTH), once the program is built and the output folder exists;
# inside that run it returns at once.
underXvfb() {
    local screen="$1" out="$2"
    shift 2
    [ -n "${TESSIVO_UNDER_XVFB:-}" ] && return 0
    [ -x "$app" ] || { echo "Build the standalone program first ($app)."; exit 2; }
    mkdir -p "$out"
    TESSIVO_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 $screen" "$@"
}

# Starts the program with a home folder and waits for its window ($pid, $window); its output
# goes to $scratch/app.log.
pid=""
window=""
start() { # home
    HOME="$1" "$app" > "$scratch/app.log" 2>&1 &
    pid=$!
    window=""
    for _ in $(seq 1 100); do
        window="$(xdotool search --sync --onlyvisible --name '^Tessivo$' 2>/dev/null | head -1)"
        [ -n "$window" ] && break
        sleep 0.1
    done
    sleep 2.5 # the intro animation runs for one second
}
stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }
windowSize() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
windowOrigin() { xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x " " y}'; }
