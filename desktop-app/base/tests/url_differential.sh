#!/usr/bin/env bash
# Runs the URL parser and the reference parser over the same mutated inputs and fails on
# any disagreement, printing each one.
#
#   url_differential.sh DRIVER DATA_FILE WORK_DIR COUNT SEED...
#
# COUNT mutated inputs per seed, each parsed with and without a base. The reference parser
# is installed by tools/prepare.sh into url_reference/node_modules.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
(($# >= 5)) || { sed -n '2,8p' "${BASH_SOURCE[0]}" >&2; exit 2; }
driver=$1 data=$2 work=$3 count=$4
shift 4

reference=$here/url_reference
if [[ ! -f $reference/node_modules/whatwg-url/package.json ]]; then
    echo "the reference URL parser is not installed: run bash tools/prepare.sh" >&2
    exit 1
fi
[[ -f $data ]] || { echo "URL test data not found: $data" >&2; exit 77; }
mkdir -p "$work"

status=0
for seed in "$@"; do
    inputs=$work/inputs-$seed.jsonl
    expected=$work/reference-$seed.jsonl
    "$driver" generate "$data" "$seed" "$count" >"$inputs" || exit 2
    node "$reference/reference.js" <"$inputs" >"$expected" || exit 2
    report=$work/disagreements-$seed.txt
    "$driver" compare "$inputs" "$expected" "$reference/known-wrong.json" >"$report"
    rc=$?
    grep '^disagreement' "$report"
    echo "seed $seed: $(tail -n1 "$report")"
    ((rc == 0)) || status=1
done
exit "$status"
