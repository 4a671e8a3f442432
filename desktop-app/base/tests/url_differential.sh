#!/usr/bin/env bash
# Runs the URL parser and the reference parser over the same inputs and fails on any
# disagreement, printing each one.
#
#   url_differential.sh DRIVER DATA_FILE WORK_DIR COUNT SEED...
#       COUNT mutated inputs per seed, each parsed with and without a base
#   url_differential.sh --sweep DRIVER WORK_DIR
#       every assigned code point in a few host shapes (url_reference/sweep.js)
#
# The reference parser is installed by tools/prepare.sh into url_reference/node_modules.
# Code points newer than the parser's Unicode version are listed, with the reason, in
# url_reference/newer-code-points.json; inputs where the reference is wrong in
# url_reference/known-wrong.json.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() { sed -n '2,13p' "${BASH_SOURCE[0]}" >&2; exit 2; }

reference=$here/url_reference
if [[ ! -f $reference/node_modules/whatwg-url/package.json ]]; then
    echo "the reference URL parser is not installed: run bash tools/prepare.sh" >&2
    exit 1
fi
newer=$reference/newer-code-points.json

# At most this many disagreements are printed; the report keeps them all.
show() { grep '^disagreement' "$1" | head -n 200; }

if [[ ${1:-} == --sweep ]]; then
    (($# == 3)) || usage
    driver=$2 work=$3
    mkdir -p "$work"
    answers=$work/sweep-reference.jsonl report=$work/sweep-disagreements.txt
    node "$reference/sweep.js" >"$answers" || exit 2
    "$driver" sweep "$answers" "$newer" >"$report"
    rc=$?
    show "$report"
    echo "sweep: $(tail -n1 "$report")"
    exit "$rc"
fi

(($# >= 5)) || usage
driver=$1 data=$2 work=$3 count=$4
shift 4
[[ -f $data ]] || { echo "URL test data not found: $data" >&2; exit 77; }
mkdir -p "$work"

status=0
for seed in "$@"; do
    inputs=$work/inputs-$seed.jsonl
    expected=$work/reference-$seed.jsonl
    "$driver" generate "$data" "$seed" "$count" >"$inputs" || exit 2
    node "$reference/reference.js" <"$inputs" >"$expected" || exit 2
    report=$work/disagreements-$seed.txt
    "$driver" compare "$inputs" "$expected" "$reference/known-wrong.json" "$newer" >"$report"
    rc=$?
    show "$report"
    echo "seed $seed: $(tail -n1 "$report")"
    ((rc == 0)) || status=1
done
exit "$status"
