#!/usr/bin/env bash
# A compiler launcher that lets at most TESSIVO_COMPILE_SLOTS compilers and linkers run at once
# across every build that shares TESSIVO_SLOT_DIR, however many builds run side by side: CI
# (.ci/run) builds several folders at the same time, and memory, not the number of cores, is
# what a parallel build runs out of first. Set as CMAKE_<LANG>_COMPILER_LAUNCHER; the command
# it is given (the compiler, or ccache and the compiler) runs once a slot is free and holds it
# until it ends. Without TESSIVO_SLOT_DIR it runs the command at once.
set -u
dir="${TESSIVO_SLOT_DIR:-}"
[ -n "$dir" ] || exec "$@"
slots="${TESSIVO_COMPILE_SLOTS:-$(nproc)}"
mkdir -p "$dir"
first=$(( RANDOM % slots ))
while true; do
    for (( i = 0; i < slots; ++i )); do
        slot=$(( (first + i) % slots ))
        exec {fd}> "$dir/slot-$slot"
        # The lock belongs to the open file, which the command inherits: it is given back when
        # the command ends, whatever way it ends.
        if flock -n "$fd"; then
            exec "$@"
        fi
        exec {fd}>&-
    done
    sleep 0.2
done
