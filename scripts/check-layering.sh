#!/usr/bin/env bash
# Fails when a layer of the system includes a higher one (the README's "Layers"). Every include,
# <...> or "...", plain or with ./ and ../ anywhere in it, is first resolved to a file as the
# compiler finds it (a quoted one beside the including file first, then from the source root,
# which is the one include folder of the system's code) and judged by the folder of that file.
# Includes that resolve to no file of the tree (JUCE, the C++ library, ...) are not judged.
# Usage: scripts/check-layering.sh [source root]
set -euo pipefail
set -f
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cd "$root"

# The layers from the bottom up. A file may include its own layer and the ones below it; host/
# and ara/ stand side by side and include neither each other. The processor's own files lie
# in core/ beside the plain types, one layer above host/ and ara/.
processor_files=" core/QuilloAudioProcessor.h core/QuilloAudioProcessor.cpp core/BlockProcessing.cpp core/PluginState.cpp "
# Includes the design needs against the order: the processor creates its editor.
allowed=" core/QuilloAudioProcessor.cpp>ui/QuilloAudioProcessorEditor.h "

layer_of() # repository path -> REPLY="rank name"
{
    case "$1" in
        core/dsp/*)          REPLY="0 the engine (core/dsp)" ;;
        core/*)              if [[ "$processor_files" == *" $1 "* ]]; then REPLY="7 the processor"
                             else REPLY="1 core's plain types (core)"; fi ;;
        manual/analysis/*)   REPLY="2 manual/analysis" ;;
        manual/document/*)   REPLY="3 manual/document" ;;
        manual/render/*)     REPLY="4 manual/render" ;;
        manual/session/*)    REPLY="5 manual/session" ;;
        host/*)              REPLY="6 the host bridge (host)" ;;
        ara/*)               REPLY="6 the ARA side (ara)" ;;
        ui/*)                REPLY="8 the user interface (ui)" ;;
        plugin/*|tools/*)    REPLY="9 the entry points and tools (plugin, tools)" ;;
        *)                   REPLY="10 what is not part of the system ($1)" ;;
    esac
}

normalise() # path with . and .. -> REPLY; fails when it climbs out of the root
{
    local IFS=/ part
    local -a out=()
    for part in $1; do
        case "$part" in
            ''|.) ;;
            ..) [ ${#out[@]} -gt 0 ] || return 1; unset 'out[${#out[@]}-1]' ;;
            *) out+=("$part") ;;
        esac
    done
    REPLY="${out[*]}"
}

resolve() # including file, form (< or "), path -> REPLY: the repository path, or fails
{
    local file="$1" form="$2" path="$3"
    if [[ "$path" == /* ]]; then
        [[ "$path" == "$root/"* ]] || return 1
        path="${path#"$root/"}"
    elif [ "$form" = '"' ] && normalise "$(dirname "$file")/$path" && [ -f "$REPLY" ]; then
        return 0
    fi
    normalise "$path" && [ -f "$REPLY" ]
}

# Every include line of the system's folders. A grep that fails (a folder missing, a file it
# cannot read) or finds none means nothing was checked: that fails rather than passes.
found=0
includes="$(grep -rHnE '^[[:space:]]*#[[:space:]]*include' core manual ara host ui plugin tools \
                --include='*.h' --include='*.hpp' --include='*.hh' --include='*.inl' --include='*.ipp' \
                --include='*.c' --include='*.cc' --include='*.cpp' --include='*.cxx' --include='*.mm')" || found=$?
if [ $found -ne 0 ]; then
    echo "layering: grep found no include in $root (exit $found): nothing was checked"
    exit 1
fi

pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
status=0
checked=0
while IFS= read -r line; do
    file="${line%%:*}"
    rest="${line#*:}"
    number="${rest%%:*}"
    text="${rest#*:}"
    [[ "$text" =~ $pattern ]] || continue
    form="${BASH_REMATCH[1]}"
    path="${BASH_REMATCH[2]}"
    resolve "$file" "$form" "$path" || continue
    target="$REPLY"
    checked=$((checked + 1))
    layer_of "$file"; from="$REPLY"
    layer_of "$target"; to="$REPLY"
    [ "$from" = "$to" ] && continue
    [ "${to%% *}" -lt "${from%% *}" ] && continue
    [[ "$allowed" == *" $file>$target "* ]] && continue
    [ "$form" = '"' ] && spelled="\"$path\"" || spelled="<$path>"
    echo "layering: $file:$number includes $spelled ($target): ${to#* } lies above ${from#* }"
    status=1
done <<< "$includes"

if [ $checked -eq 0 ]; then
    echo "layering: no include resolved to a file of the tree in $root: nothing was checked"
    exit 1
fi
[ $status -eq 0 ] && echo "layering: every include points downwards ($checked includes of the tree's own files checked)"
exit $status
