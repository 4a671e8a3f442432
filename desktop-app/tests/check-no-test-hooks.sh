#!/usr/bin/env bash
# check-no-test-hooks.sh FILE...: fails when any of the files (objects, archives, modules)
# holds the name of a test hook's environment variable or the automation switch, and lists
# what it found where.
# check-no-test-hooks.sh --expect FILE...: the other way round, for the files that hold the
# hooks: fails when one of them names none (the check would then find nothing anywhere).
# A file that cannot be read fails either way.
set -uo pipefail
pattern='QUORVANTA_TEST_[A-Z_]+|QUORVANTA_AUTOMATION|--automation'
expect=0
if [[ ${1:-} == --expect ]]; then
    expect=1
    shift
fi
status=0
for file in "$@"; do
    if [[ ! -r $file ]]; then
        echo "cannot read $file"
        status=1
        continue
    fi
    found=$(strings -a "$file" | grep -oE -- "$pattern" | sort -u | tr '\n' ' ')
    if ((expect)) && [[ -z $found ]]; then
        echo "$file: no test hook found"
        status=1
    elif ((!expect)) && [[ -n $found ]]; then
        echo "$file: $found"
        status=1
    elif ((expect)); then
        echo "$file: $found"
    fi
done
((status == 0 && !expect)) && echo "no test hook in $# files"
exit "$status"
