#!/usr/bin/env bash
# Fails when a lower layer of the system includes a higher one. The engine (core/dsp)
# includes only itself; manual/analysis -> manual/document -> manual/render -> manual/session
# only ever include downwards (and the engine); none of them reaches the user interface, the
# processor, the host bridge, the ARA side or the entry points. ui/ may include everything
# below it. Usage: scripts/check-layering.sh [source root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

above_engine='manual/|ui/|host/|ara/|plugin/|tools/|core/[^d]|core/d[^s]'
above_manual='ui/|host/|ara/|plugin/|tools/|core/QuilloAudioProcessor\.h'
# folder  and the include paths it must not name (an extended regular expression)
rules=(
    "core/dsp|^($above_engine)"
    "manual/analysis|^(manual/document/|manual/render/|manual/session/|$above_manual)"
    "manual/document|^(manual/render/|manual/session/|$above_manual)"
    "manual/render|^(manual/session/|$above_manual)"
    "manual/session|^($above_manual)"
)

status=0
for rule in "${rules[@]}"; do
    folder="${rule%%|*}"
    forbidden="${rule#*|}"
    while IFS= read -r line; do
        file="${line%%:*}"
        included="$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<< "$line")"
        if grep -Eq "$forbidden" <<< "$included"; then
            echo "layering: $file includes \"$included\", which lies above $folder"
            status=1
        fi
    done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" --include='*.h' --include='*.cpp' || true)
done
[ $status -eq 0 ] && echo "layering: every include points downwards"
exit $status
