#!/usr/bin/env bash
# screenshot-window.sh OUT.png TITLE PROGRAM [ARG...]
# Starts PROGRAM on the current display, waits for its window named TITLE to be drawn,
# saves a picture of that window to OUT.png and ends the program.
set -euo pipefail
out=$1 title=$2
shift 2

"$@" &
program=$!
trap 'kill -TERM "$program" 2>/dev/null; wait "$program" 2>/dev/null || true' EXIT

window=""
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1) || true
    [[ -n $window ]] && break
    kill -0 "$program" 2>/dev/null || { echo "the program ended before its window opened" >&2; exit 1; }
    sleep 0.1
done
[[ -n $window ]] || { echo "no window named '$title' appeared" >&2; exit 1; }
# The X window lags the page's first paint a little.
sleep "${QUORVANTA_SCREENSHOT_DELAY:-3}"
import -window "$window" "$out"
