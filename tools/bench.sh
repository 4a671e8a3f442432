#!/usr/bin/env bash
# Builds every benchmark (QUORVANTA_BENCHMARKS, an optimised build) and runs each one in
# turn, printing its figures. Without a display they run inside the virtual desktop
# (the shell start-up benchmark opens windows).
#
#   tools/bench.sh [FILTER]    FILTER: only benchmarks whose target name contains it
#
# Set QUORVANTA_BUILD_DIR to build elsewhere (default build/bench).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVANTA_BUILD_DIR:-$root/build/bench}
jobs=${QUORVANTA_JOBS:-$(nproc)}
filter=${1:-}

if [[ -z ${QUORVANTA_SKIP_PREPARE:-} ]]; then
    bash "$root/tools/prepare.sh" || exit 1
fi
# With the test hooks: the benchmarks reach the loopback stand-in through them and time the
# first paint they report.
cmake -S "$root/desktop-app" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DQUORVANTA_BENCHMARKS=ON -DQUORVANTA_TEST_HOOKS=ON >/dev/null || exit 1
mapfile -t names < <(cmake --build "$build" --target help |
    sed -n 's/^\.\.\. \([a-z0-9_]*_bench\(mark\)\{0,1\}\)$/\1/p' | grep -F -- "$filter" | sort)
((${#names[@]})) || { echo "no benchmarks match '$filter'" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${names[@]}" || exit 1

binaries=()
for name in "${names[@]}"; do
    binaries+=("$(find "$build" -type f -name "$name" -perm -u+x | head -n1)")
done

# Runs each benchmark binary given; the status is non-zero when one failed.
runner=$(mktemp)
trap 'rm -f "$runner"' EXIT
cat >"$runner" <<'RUN'
status=0
for binary in "$@"; do
    echo "==== $(basename "$binary")"
    "$binary" || { echo "$(basename "$binary") failed"; status=1; }
done
exit "$status"
RUN
if [[ -n ${DISPLAY:-} ]]; then
    bash "$runner" "${binaries[@]}"
else
    "$root/desktop-app/tests/virtual-desktop.sh" bash "$runner" "${binaries[@]}"
fi
status=$?
# The URL parser's instructions per URL, which stay steady on a busy machine.
for binary in "${binaries[@]}"; do
    if [[ $(basename "$binary") == url_bench ]]; then
        bash "$root/desktop-app/base/bench/url_instructions.sh" "$binary" || status=1
    fi
done
exit "$status"
