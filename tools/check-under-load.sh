#!/usr/bin/env bash
# Runs the timing-sensitive suites (the fault, system-fault, end-to-end and gui tests) of
# the normal and the address-sanitizer builds several times in a row, and optionally one
# whole CI run on a fresh clone, while a CPU load generator keeps every core busy. The
# verdict must be the same as on a quiet machine.
#
#   tools/check-under-load.sh [--runs N] [--two-cores] [--builds normal,asan] [--full]
#                             [--no-suites] [--no-stress]
#
#   --runs N       runs of the suites per build (3 unless told)
#   --two-cores    runs the tests (and the full run) on cores 0 and 1 only (taskset)
#   --builds LIST  which builds: normal, asan or both (the default)
#   --full         one `.ci/run` on a fresh clone of this tree's HEAD as well
#   --no-suites    only the full run
#   --no-stress    no load generator (on a machine that other work keeps busy already)
#
# The load is `stress-ng --cpu $(nproc)` on every core, started here and stopped by its
# process id when the check ends. Builds go to build/test and build/asan (as CI's), the
# fresh clone to a temporary folder. QUORVANTA_JOBS sets the build and test parallelism
# (the cores the tests may use unless told). Prints each run's result and time; the exit
# status is non-zero when any run failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

runs=3 two_cores=0 builds=normal,asan full=0 suites=1 stress=1
while (($#)); do
    case $1 in
        --runs) runs=${2:?}; shift ;;
        --two-cores) two_cores=1 ;;
        --builds) builds=${2:?}; shift ;;
        --full) full=1 ;;
        --no-suites) suites=0 ;;
        --no-stress) stress=0 ;;
        *) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done

if ((stress)) && ! command -v stress-ng >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng \
        >/dev/null || { echo "stress-ng could not be installed" >&2; exit 1; }
fi

pin=()
((two_cores)) && pin=(taskset -c 0,1)
jobs=${QUORVANTA_JOBS:-$("${pin[@]}" nproc)}
export QUORVANTA_JOBS=$jobs
results=()
failures=0

load_pid=
stop_load() {
    if [[ -n $load_pid ]]; then
        kill "$load_pid" 2>/dev/null
        wait "$load_pid" 2>/dev/null
        load_pid=
    fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

# record NAME STATUS SECONDS
record() {
    local verdict=passed
    (($2 == 0)) || { verdict="FAILED (status $2)"; failures=$((failures + 1)); }
    results+=("$(printf '%-24s %5d s  %s' "$1" "$3" "$verdict")")
    echo "==== $1: $verdict in $3 s"
}

# The names of the timing-sensitive tests of a build, as one CTest regex.
suite_regex() {
    local names
    names=$( {
        ctest --test-dir "$1" -N -L gui
        ctest --test-dir "$1" -N -R '^(fault_|system_faults_|e2e_)'
    } | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' | sort -u | paste -sd'|')
    [[ -n $names ]] && echo "^($names)\$"
}

export QUORVANTA_SKIP_PREPARE=1
bash "$root/tools/prepare.sh" || exit 1

# The builds first, before the load starts: the check is about the tests.
if ((suites)); then
    for build in ${builds//,/ }; do
        case $build in
            normal)
                cmake -S "$root/desktop-app" -B "$root/build/test" -G "Unix Makefiles" \
                    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_WERROR=ON \
                    -DQUORVANTA_TEST_HOOKS=ON >/dev/null &&
                    cmake --build "$root/build/test" -j "$jobs" >/dev/null ||
                    { echo "the normal build failed" >&2; exit 1; }
                ;;
            asan)
                cmake -S "$root/desktop-app" -B "$root/build/asan" -G "Unix Makefiles" \
                    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_SANITIZE=address \
                    -DQUORVANTA_WERROR=OFF -DQUORVANTA_TEST_HOOKS=ON >/dev/null &&
                    cmake --build "$root/build/asan" -j "$jobs" >/dev/null ||
                    { echo "the address-sanitizer build failed" >&2; exit 1; }
                ;;
            *) echo "unknown build: $build" >&2; exit 2 ;;
        esac
    done
fi

if ((stress)); then
    stress-ng --cpu "$(nproc)" --timeout 0 --quiet &
    load_pid=$!
    echo "==== load: stress-ng --cpu $(nproc) (pid $load_pid)${pin:+, tests on cores 0,1}"
else
    echo "==== no load generator: $(cut -d' ' -f1-3 /proc/loadavg) load on $(nproc) cores"
fi

if ((suites)); then
    for build in ${builds//,/ }; do
        dir=$root/build/test
        [[ $build == asan ]] && dir=$root/build/asan
        regex=$(suite_regex "$dir") || { echo "no timing-sensitive tests in $dir" >&2; exit 1; }
        for ((run = 1; run <= runs; run++)); do
            echo "==== $build suites, run $run of $runs"
            start=$SECONDS
            if [[ $build == asan ]]; then
                # The sanitizer stage's own options and report scan, on these tests only.
                QUORVANTA_TEST_REGEX=$regex "${pin[@]}" bash "$root/tools/ci-sanitizers.sh" address
            else
                "${pin[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
                    -R "$regex"
            fi
            record "$build suites run $run" $? $((SECONDS - start))
        done
    done
fi

if ((full)); then
    clone=$(mktemp -d /tmp/quorvanta-load-clone.XXXXXX)
    git clone -q "$root" "$clone/tree" || exit 1
    echo "==== full run on a fresh clone in $clone/tree"
    start=$SECONDS
    (cd "$clone/tree" && "${pin[@]}" bash .ci/run)
    record "full .ci/run" $? $((SECONDS - start))
    rm -rf "$clone"
fi

stop_load
echo "==== results ($( ((stress)) && echo "stress-ng on $(nproc) cores" || echo "no load generator")${pin:+, tests on cores 0,1})"
printf '%s\n' "${results[@]}"
((failures == 0))
