#!/usr/bin/env bash
# Everything both README commands need before CMake runs: Debian packages, and from the
# npm registry (pinned by the committed lockfiles) the page fonts and the reference URL
# parser that a test compares with.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/tools/install-deps.sh"

# npm_install FOLDER WHAT: a clean install from the folder's lockfile, skipped while its
# node_modules still matches it (the stamp is a copy of the lockfile it was installed from).
npm_install() {
  local folder=$1 what=$2 stamp=$1/node_modules/.quorvanta-lockfile
  cmp -s "$folder/package-lock.json" "$stamp" && return 0
  if ! command -v npm >/dev/null; then
    # Debian's nodejs ships without npm; NodeSource's brings its own.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  echo "installing $what (npm ci)"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$folder/package-lock.json" "$stamp"
}

# Page fonts.
npm_install "$root/desktop-app/ui" "the page fonts"
# The reference URL parser of the URL parser's differential test.
npm_install "$root/desktop-app/base/tests/url_reference" "the reference URL parser"
