#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. Without a display it
# runs inside a private virtual desktop, saves a screenshot of the main window and
# prints its path.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVANTA_BUILD_DIR:-$root/build/release}

bash "$root/tools/prepare.sh"
cmake -S "$root/desktop-app" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANTA_TESTS=OFF \
    >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorvanta

program=$build/app/quorvanta
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    exec "$program" "$@"
fi

shot=${QUORVANTA_SCREENSHOT:-$root/out/main-window.png}
mkdir -p "$(dirname "$shot")"
"$root/desktop-app/tests/virtual-desktop.sh" \
    "$root/tools/screenshot-window.sh" "$shot" "Quorvanta" "$program" "$@"
echo "screenshot of the main window: $shot"
