#!/usr/bin/env bash
# The layering check's own test: in a copy of the tree, each include below is written into a
# file, and the check must fail on exactly that line when it points upwards (in every spelling:
# <...>, "...", beside the file, relative with ../, with ../ inside a rooted path, odd spacing)
# and must keep passing when it points downwards. The tree itself must pass first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/scripts"
cp -r "$root/core" "$root/manual" "$root/ara" "$root/host" "$root/ui" "$root/plugin" "$root/tools" "$copy/"
cp "$root/scripts/check-layering.sh" "$copy/scripts/"

failures=0
bash "$copy/scripts/check-layering.sh" > "$copy/out" 2>&1 || { cat "$copy/out"; echo "FAIL  the tree itself"; failures=1; }

# expected|file|include line
cases=(
    'up|manual/render/RenderSnapshot.cpp|#include "ui/MainView.h"'
    'up|manual/render/RenderSnapshot.cpp|#include <ui/MainView.h>'
    'up|manual/render/RenderSnapshot.cpp|#include "../../ui/MainView.h"'
    'up|manual/render/RenderSnapshot.cpp|#include "manual/render/../../ui/MainView.h"'
    'up|manual/render/RenderSnapshot.cpp|  #  include   "./../session/ManualSession.h"  // spaced'
    'up|manual/analysis/Analysis.h|#include"manual/document/ManualDocument.h"'
    'up|manual/session/ManualSession.cpp|#include "../../host/FLStudioBridge.h"'
    'up|manual/session/ManualSession.cpp|#include <core/QuilloAudioProcessor.h>'
    'up|core/dsp/PitchDetector.cpp|#include "../Parameters.h"'
    'up|core/dsp/PitchDetector.cpp|#include <core/dsp/../TempoMap.h>'
    'up|core/StateBlock.cpp|#include "QuilloAudioProcessor.h"'
    'up|core/TempoMap.h|#include "../manual/session/ManualSession.h"'
    'up|host/FLStudioBridge.cpp|#include "ara/DocumentLock.h"'
    'up|ara/ARAModel.cpp|#include "../host/FLStudioBridge.h"'
    'up|ara/ARAModel.cpp|#include <core/QuilloAudioProcessor.h>'
    'up|core/QuilloAudioProcessor.cpp|#include "ui/MainView.h"'
    'up|ui/MainView.cpp|#include "../plugin/StandaloneApp.cpp"'
    'down|core/dsp/PitchDetector.cpp|#include "../dsp/ScaleQuantizer.h"'
    'down|core/StateBlock.cpp|#include "dsp/ScaleQuantizer.h"'
    'down|manual/session/ManualSession.cpp|#include "../render/ManualPlayback.h"'
    'down|manual/session/ManualSession.cpp|#include <core/TempoMap.h>'
    'down|ara/ARAModel.cpp|#include "../manual/session/ManualSession.h"'
    'down|core/QuilloAudioProcessor.cpp|#include "../ui/QuilloAudioProcessorEditor.h"'
    'down|ui/manual/ManualRoll.cpp|#include "../../core/QuilloAudioProcessor.h"'
    'down|manual/render/RenderSnapshot.cpp|#include <juce_core/juce_core.h>'
)

for entry in "${cases[@]}"; do
    expected="${entry%%|*}"
    rest="${entry#*|}"
    file="${rest%%|*}"
    include="${rest#*|}"
    cp "$copy/$file" "$copy/saved"
    printf '%s\n' "$include" >> "$copy/$file"
    line=$(wc -l < "$copy/$file")
    if bash "$copy/scripts/check-layering.sh" > "$copy/out" 2>&1; then verdict=down; else verdict=up; fi
    if [ "$expected" = up ] && ! grep -q "^layering: $file:$line includes" "$copy/out"; then
        verdict="up, but not on that line"
    fi
    if [ "$verdict" = "$expected" ]; then
        echo "ok    $file: $include -> $(tail -n 1 "$copy/out" | sed 's/^layering: //')"
    else
        echo "FAIL  $file: $include -> expected $expected, got $verdict:"
        sed 's/^/      /' "$copy/out"
        failures=$((failures + 1))
    fi
    mv "$copy/saved" "$copy/$file"
done

# A check that saw nothing fails: a root without the system's folders (grep finds nothing to
# read), and one whose files include nothing of the tree.
mkdir -p "$copy/empty" "$copy/bare/scripts"
for dir in core manual ara host ui plugin tools; do
    mkdir -p "$copy/bare/$dir"
    printf '#include <vector>\n' > "$copy/bare/$dir/Only.h"
done
for what in empty bare; do
    if bash "$copy/scripts/check-layering.sh" "$copy/$what" > "$copy/out" 2>&1; then
        echo "FAIL  a tree with nothing to check ($what) passed:"
        sed 's/^/      /' "$copy/out"
        failures=$((failures + 1))
    else
        echo "ok    a tree with nothing to check ($what) -> $(tail -n 1 "$copy/out" | sed 's/^layering: //')"
    fi
done

if [ $failures -eq 0 ]; then echo "The layering check caught every upward include and passed every downward one, and failed where it saw nothing"; fi
exit $(( failures > 0 ))
