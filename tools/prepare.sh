#!/usr/bin/env bash
# Everything both README commands need before CMake runs: Debian packages and the
# page fonts from the npm registry (pinned by the committed lockfile).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/tools/install-deps.sh"

# Page fonts: a clean install from the lockfile, skipped while node_modules still
# matches it (the stamp is a copy of the lockfile it was installed from).
ui=$root/desktop-app/ui
stamp=$ui/node_modules/.quorvanta-lockfile
if ! cmp -s "$ui/package-lock.json" "$stamp"; then
  if ! command -v npm >/dev/null; then
    # Debian's nodejs ships without npm; NodeSource's brings its own.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  echo "installing the page fonts (npm ci)"
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$ui/package-lock.json" "$stamp"
fi
