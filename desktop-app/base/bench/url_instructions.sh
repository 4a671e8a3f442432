#!/usr/bin/env bash
# Instructions per URL of each set of the URL benchmark, counted by callgrind: the set is
# parsed 2 and 12 times, and the difference of the two counts is divided by 10 loops' URLs,
# so that start-up and loading cancel out.
#
#   url_instructions.sh URL_BENCH
set -uo pipefail
bench=${1:?usage: url_instructions.sh URL_BENCH}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# instructions SET LOOPS: the total instruction count of one run.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" --loops "$1" "$2" \
        >"$work/urls" 2>"$work/log" || { cat "$work/log" >&2; return 1; }
    sed -n 's/^summary: \([0-9]*\).*/\1/p' "$work/out"
}

for set in wpt program; do
    low=$(instructions "$set" 2) || exit 1
    high=$(instructions "$set" 12) || exit 1
    urls=$(cat "$work/urls")
    echo "url instructions $set: $(((high - low) / (10 * urls))) per URL ($urls URLs, callgrind)"
done
