#!/usr/bin/env bash
# Everything both README commands need before CMake runs: Debian packages and the
# page fonts from the npm registry (pinned by the committed lockfile).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/tools/install-deps.sh"
