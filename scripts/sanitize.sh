#!/usr/bin/env bash
# Builds the tests with a sanitizer in a build folder of its own and runs what that sanitizer
# is for. Usage: scripts/sanitize.sh address|thread [extra cmake arguments]
#   address: AddressSanitizer + UndefinedBehaviorSanitizer over every test (build-asan/)
#   thread:  ThreadSanitizer over the tests that run several threads (build-tsan/): the
#            player's readers, session restores from host threads, A/B slots against saves,
#            the FL Studio bridge, background and load jobs, the tempo records, the probe
#            itself, the whole ARA side (the document lock, the playback renderer against host
#            edits, the reading threads), the update checker's fetch and watchdog threads and
#            the scale finder's jobs, the host's restores and the session's poll, the exports'
#            threads and the workspace's flows (retiring, letting go of and waiting for jobs,
#            Cancel). SANITIZE_TESTS (a ctest regular expression) picks fewer.
# The system's own code is built with -O1 and the sanitizer; JUCE's modules plainly with -O2,
# but for the few the sanitizer needs to see (cmake/Sanitizers.cmake).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
shift || true
jobs="${SANITIZE_JOBS:-${TESSIVO_JOBS:-5}}"

case "$kind" in
    address)
        build="${SANITIZE_BUILD_DIR:-$root/build-asan}"
        targets=(all)
        suites=('.')
        tests='.'
        # Leaks count; a failed check of undefined behaviour stops the test with its report.
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
        export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitizers/ubsan.supp"
        ;;
    thread)
        build="${SANITIZE_BUILD_DIR:-$root/build-tsan}"
        targets=(tessivo_tests_core tessivo_tests_manual_analysis tessivo_tests_manual_render
                 tessivo_tests_manual_session tessivo_tests_host tessivo_tests_ara tessivo_tests_ui
                 tessivo_tests_ui_manual)
        # Each of these must name at least one test: a suite renamed away is an error, not a
        # silent gap in what the sanitizer sees.
        suites=('ManualPlaybackConcurrency\.' 'BackgroundJob\.' 'LoadJob\.' 'CompareSlots\.concurrent'
                'FLStudioBridge' 'ManualSession' 'SessionHostState\.' 'AnalyseTake\.concurrent'
                'Processor\.tempoRecords' 'BlockProcessing\.offlineRender' 'AudioThreadProbe\.' 'Ara'
                'UpdateChecker\.' 'ScaleFinderJobs\.' 'HostRestore\.' 'ExportThreads\.' 'SessionPoll\.'
                'WorkspaceFlows\.' 'StalledTake\.' 'JobStop\.' 'UserDisk\.')
        tests="^($(IFS='|'; echo "${suites[*]}"))"
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitizers/tsan.supp:report_signal_unsafe=0"
        ;;
    *)
        echo "usage: scripts/sanitize.sh address|thread [cmake arguments]" >&2
        exit 2
        ;;
esac

bash "$root/scripts/setup.sh"
started=$(date +%s)
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" \
    -DTESSIVO_SANITIZE="$kind" -DTESSIVO_BUILD_BENCH=OFF "$@" > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
built=$(date +%s)

if [ -z "${SANITIZE_TESTS:-}" ]; then
    for suite in "${suites[@]}"; do
        listed="$(ctest --test-dir "$build" -N -R "^$suite")"
        if ! grep -q '^ *Test *#' <<< "$listed"; then
            echo "== $kind sanitizer: no test matches '$suite'" >&2
            exit 1
        fi
    done
fi
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" --timeout 900 \
    -R "${SANITIZE_TESTS:-$tests}" || status=$?
finished=$(date +%s)
echo "== $kind sanitizer: build $((built - started)) s, tests $((finished - built)) s, exit $status"
exit $status
