#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (the gui-labelled
# ones inside a private virtual desktop). Set QUORVANTA_BUILD_DIR to build elsewhere.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVANTA_BUILD_DIR:-$root/build/test}
jobs=$(nproc)

# QUORVANTA_SKIP_PREPARE=1 skips the package check (CI has just done it).
if [[ -z ${QUORVANTA_SKIP_PREPARE:-} ]]; then
    bash "$root/tools/prepare.sh"
fi

werror=OFF
[[ -n ${CI:-} ]] && werror=ON
# The end-to-end tests start the program with the test hooks, which only a build that
# asks for them has.
cmake -S "$root/desktop-app" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_WERROR=$werror -DQUORVANTA_TEST_HOOKS=ON \
    >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
