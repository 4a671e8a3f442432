#!/usr/bin/env bash
# Builds and runs tests under a sanitizer; any report fails the run.
#
#   tools/ci-sanitizers.sh address   the whole suite (gui label included) with
#                                    AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer
#   tools/ci-sanitizers.sh thread    the runtime, HTTP and desktop-library tests with
#                                    ThreadSanitizer
#   ... --build-only                 builds what the run needs and stops there
#
# Builds in build/asan or build/tsan (QUORVANTA_BUILD_DIR overrides). Every report is
# also written to a file under the build folder, so one raised in a child process
# (a second program instance, a helper a test starts) fails the run as well.
# Ends with CTest's summary, or after it the reports that CTest did not count.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-}
build_only=0
[[ ${2:-} == --build-only ]] && build_only=1
jobs=${QUORVANTA_JOBS:-$(nproc)}

case $mode in
    address) build=${QUORVANTA_BUILD_DIR:-$root/build/asan} ;;
    thread) build=${QUORVANTA_BUILD_DIR:-$root/build/tsan} ;;
    *) echo "usage: ci-sanitizers.sh address|thread" >&2; exit 2 ;;
esac

if [[ -z ${QUORVANTA_SKIP_PREPARE:-} ]]; then
    bash "$root/tools/prepare.sh" || exit 1
fi

# Warnings are the normal build's gate; sanitizer instrumentation brings compiler notes
# of its own, so these builds do not turn them into errors.
cmake -S "$root/desktop-app" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_SANITIZE="$mode" -DQUORVANTA_WERROR=OFF \
    -DQUORVANTA_TEST_HOOKS=ON \
    >/dev/null || exit 1

reports=$build/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports"
# The logs that tests keep of the programs they start (a program started by another
# program, such as the web driver, may write its reports there rather than to the
# report files): read after the run, so none may be left from an earlier one.
outputs=$build/test-output
rm -rf "$outputs"

# Tests left out of a sanitizer run, each with its reason (added per mode below).
excluded=()

ctest_args=(--test-dir "$build" --output-on-failure -j "$jobs" --timeout 600)
# Only the tests whose names match (tools/check-under-load.sh runs a part of the suite).
if [[ -n ${QUORVANTA_TEST_REGEX:-} ]]; then
    ctest_args+=(-R "$QUORVANTA_TEST_REGEX")
fi
if [[ $mode == address ]]; then
    cmake --build "$build" -j "$jobs" || exit 1
    ((build_only)) && exit 0
    export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:check_initialization_order=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan:suppressions=$root/tools/sanitizers/ubsan.supp"
    export LSAN_OPTIONS="suppressions=$root/tools/sanitizers/lsan.supp:print_suppressions=0"
else
    # The threaded parts: the runtimes, the HTTP client (with its fault tests) and the
    # desktop library on the in-memory backend (its tests are the app_*_tests binaries,
    # and its roads to a failing service the fault_road_tests).
    mapfile -t targets < <(cmake --build "$build" --target help |
        sed -n 's/^\.\.\. \(platform_runtime_tests\|platform_http_tests\|fault_http_tests\|fault_road_tests\|app_[a-z0-9_]*_tests\)$/\1/p')
    ((${#targets[@]})) || { echo "no thread-sanitizer targets found" >&2; exit 1; }
    echo "thread sanitizer targets: ${targets[*]}"
    cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 1
    ((build_only)) && exit 0
    # A binary run in shards has a test per shard: NAME_1of4 and so on.
    pattern=$(IFS='|'; echo "^(${targets[*]})(_[0-9]+of[0-9]+)?$")
    ctest_args+=(-R "$pattern" -LE gui)
    export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:exitcode=66:log_path=$reports/tsan"
fi

# Test binaries are started with no filter of their own, so GoogleTest reads this one.
if ((${#excluded[@]})); then
    GTEST_FILTER="-$(IFS=:; echo "${excluded[*]}")"
    export GTEST_FILTER
fi
ctest "${ctest_args[@]}" 2>&1 | tee "$build/ctest.log"
status=${PIPESTATUS[0]}

# Reports that ctest's exit status did not carry (a child's, or one a test tolerated).
# A log file that holds no report (LeakSanitizer's list of the suppressions it used,
# written when a test sets options of its own) is not one.
report_line='==[0-9]+==ERROR: [A-Za-z]+Sanitizer|: runtime error: |WARNING: ThreadSanitizer: |^SUMMARY: '
shopt -s nullglob
found=()
for file in "$reports"/*; do
    if grep -qE "$report_line" "$file"; then
        found+=("$file")
    fi
done
if [[ -d $outputs ]]; then
    while IFS= read -r -d '' file; do
        found+=("$file")
    done < <(grep -rlZE "$report_line" "$outputs")
fi
if ((${#found[@]})); then
    echo "sanitizer reports (${#found[@]} files):"
    for file in "${found[@]}"; do
        first=$(grep -nE "$report_line" "$file" | head -n1 | cut -d: -f1)
        echo "==== $file (from line $first)"
        sed -n "${first},$((first + 80))p" "$file"
    done
    status=1
fi
exit "$status"
