#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, QUORVANTA_FUZZ) and runs them.
#
#   tools/fuzz.sh --list               the fuzzers this tree builds
#   tools/fuzz.sh --build              builds them all
#   tools/fuzz.sh NAME [SECONDS]       one fuzzer, 600 s unless told, on a corpus that
#                                      starts from its seeds and grows under build/fuzz/corpus/
#   tools/fuzz.sh --smoke [SECONDS]    every fuzzer for SECONDS each (20 unless told), a few
#                                      at a time; ends with "fuzz: N passed, N failed"
#   tools/fuzz.sh --url-differential   the URL parser against the reference parser over
#                                      500,000 mutated inputs (a fixed list of seeds) and
#                                      every assigned code point in a few host shapes;
#                                      ends with "fuzz: N passed, N failed" (seeds, sweep)
#
# A crash, a leak, an undefined-behaviour report or a timeout fails the run; the input
# that caused it is kept under build/fuzz/artifacts/ and printed as a reproduce command.
# Set QUORVANTA_FUZZ_BUILD_DIR to build elsewhere; QUORVANTA_FUZZ_SKIP_PREPARE=1 skips
# the package check (CI has just done it). With QUORVANTA_FUZZ_DEADLINE (seconds since
# the epoch), --smoke gives each fuzzer at most SECONDS and no more than its share of the
# time left once the fuzzers are built, but never less than 5 s. QUORVANTA_URL_DIFF_BUILD_DIR
# names a configured build tree for --url-differential (CI's test tree) instead of its own;
# QUORVANTA_URL_SWEEP=0 leaves the sweep out (CI's test stage has run it).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVANTA_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${QUORVANTA_JOBS:-$(nproc)}

usage() {
    sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
(($#)) || usage

if [[ -z ${QUORVANTA_FUZZ_SKIP_PREPARE:-} ]]; then
    bash "$root/tools/prepare.sh" || exit 1
fi

# Tests and the GTK backend stay out: the fuzzers drive parsers only.
configure() {
    CC=clang CXX=clang++ cmake -S "$root/desktop-app" -B "$build" -G "Unix Makefiles" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_FUZZ=ON -DQUORVANTA_TESTS=OFF \
        -DQUORVANTA_GUI=OFF >/dev/null
}

fuzzer_names() {
    cmake --build "$build" --target help | sed -n 's/^\.\.\. \([a-z0-9_]*_fuzzer\)$/\1/p' | sort
}

# The seeds of a fuzzer live in desktop-app/<lib>/fuzz/seeds/<name>/.
seeds_of() {
    local dir
    for dir in "$root"/desktop-app/*/fuzz/seeds/"$1"; do
        [[ -d $dir ]] && { echo "$dir"; return 0; }
    done
    return 1
}

binary_of() {
    find "${2:-$build}" -type f -name "$1" -perm -u+x | head -n1
}

# run_one NAME SECONDS LOG: fuzzes NAME on its corpus; the status is the fuzzer's.
run_one() {
    local name=$1 seconds=$2 log=$3 binary seeds corpus
    binary=$(binary_of "$name")
    [[ -n $binary ]] || { echo "$name: not built" >"$log"; return 1; }
    corpus=$build/corpus/$name
    mkdir -p "$corpus" "$build/artifacts/$name"
    seeds=$(seeds_of "$name") || seeds=""
    # Leaks count as findings; a single input may take at most 10 s.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" \
        "$corpus" ${seeds:+"$seeds"} >"$log" 2>&1
}

report_failure() {
    local name=$1 log=$2 artifact
    echo "---- $name failed; the end of its log:"
    tail -n 60 "$log"
    for artifact in "$build/artifacts/$name"/*; do
        [[ -f $artifact ]] || continue
        echo "reproduce: $(binary_of "$name") $artifact"
    done
}

case $1 in
    --list)
        configure || exit 1
        fuzzer_names
        ;;
    --build)
        configure || exit 1
        mapfile -t names < <(fuzzer_names)
        cmake --build "$build" -j "$jobs" --target "${names[@]}"
        ;;
    --smoke)
        seconds=${2:-20}
        configure || { echo "fuzz: 0 passed, 1 failed"; exit 1; }
        mapfile -t names < <(fuzzer_names)
        ((${#names[@]})) || { echo "no fuzzers configured"; echo "fuzz: 0 passed, 1 failed"; exit 1; }
        if ! cmake --build "$build" -j "$jobs" --target "${names[@]}"; then
            echo "fuzz: 0 passed, ${#names[@]} failed"
            exit 1
        fi
        logs=$build/logs
        rm -rf "$logs" && mkdir -p "$logs"
        # Each fuzzer is one single-threaded process: as many at once as there are cores.
        parallel=$jobs
        ((parallel >= 1)) || parallel=1
        if [[ -n ${QUORVANTA_FUZZ_DEADLINE:-} ]]; then
            rounds=$(((${#names[@]} + parallel - 1) / parallel))
            left=$((QUORVANTA_FUZZ_DEADLINE - $(date +%s)))
            share=$((left / rounds))
            ((share < seconds)) && seconds=$share
            ((seconds >= 5)) || seconds=5
            echo "fuzz: $seconds s each, $parallel at a time ($left s left for $rounds rounds)"
        fi
        declare -A status_of=()
        pending=("${names[@]}")
        running=()
        while ((${#pending[@]} || ${#running[@]})); do
            while ((${#pending[@]})) && ((${#running[@]} < parallel)); do
                name=${pending[0]}
                pending=("${pending[@]:1}")
                run_one "$name" "$seconds" "$logs/$name.log" &
                running+=("$!:$name")
            done
            # Wait for the oldest one; the others keep running meanwhile.
            entry=${running[0]}
            running=("${running[@]:1}")
            wait "${entry%%:*}"
            status_of[${entry#*:}]=$?
        done
        passed=0 failed=0
        for name in "${names[@]}"; do
            if ((status_of[$name] == 0)); then
                passed=$((passed + 1))
                stats=$(grep -E '^stat::number_of_executed_units' "$logs/$name.log" | awk '{print $2}')
                echo "fuzz $name: ok (${stats:-?} runs in ${seconds} s)"
            else
                failed=$((failed + 1))
                echo "fuzz $name: FAILED (status ${status_of[$name]})"
                report_failure "$name" "$logs/$name.log"
            fi
        done
        echo "fuzz: $passed passed, $failed failed"
        ((failed == 0))
        ;;
    --url-differential)
        # A plain build: the driver is a test program, not a fuzz target.
        diff_build=${QUORVANTA_URL_DIFF_BUILD_DIR:-$root/build/url-differential}
        if [[ ! -f $diff_build/CMakeCache.txt ]]; then
            cmake -S "$root/desktop-app" -B "$diff_build" -G "Unix Makefiles" \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_GUI=OFF >/dev/null || exit 1
        fi
        cmake --build "$diff_build" -j "$jobs" --target url_differential >/dev/null || {
            echo "fuzz: 0 passed, 1 failed"
            exit 1
        }
        data=$(sed -n 's/^QUORVANTA_URL_TESTDATA:PATH=//p' "$diff_build/CMakeCache.txt")
        driver=$(binary_of url_differential "$diff_build/base")
        script=$root/desktop-app/base/tests/url_differential.sh
        work=$diff_build/url-differential
        passed=0 failed=0
        for seed in 101 102 103 104 105 106 107 108 109 110; do
            if bash "$script" "$driver" "$data/urltestdata.json" "$work" 50000 "$seed"; then
                passed=$((passed + 1))
            else
                failed=$((failed + 1))
            fi
        done
        if [[ ${QUORVANTA_URL_SWEEP:-1} == 0 ]]; then
            echo "sweep: left out (QUORVANTA_URL_SWEEP=0)"
        elif bash "$script" --sweep "$driver" "$work"; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
        fi
        echo "fuzz: $passed passed, $failed failed"
        ((failed == 0))
        ;;
    -*)
        usage
        ;;
    *)
        name=$1 seconds=${2:-600}
        configure || exit 1
        cmake --build "$build" -j "$jobs" --target "$name" || exit 1
        binary=$(binary_of "$name")
        corpus=$build/corpus/$name
        mkdir -p "$corpus" "$build/artifacts/$name"
        seeds=$(seeds_of "$name") || seeds=""
        echo "fuzzing $name for $seconds s; corpus $corpus${seeds:+, seeds $seeds}"
        ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" \
            "$corpus" ${seeds:+"$seeds"}
        ;;
esac
