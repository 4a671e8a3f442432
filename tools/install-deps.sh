#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Safe to run again; quiet when everything is already present.
set -euo pipefail

packages=(
  # toolchain
  cmake pkg-config g++ make git clang libclang-rt-14-dev
  # desktop platform
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  libsecret-1-dev libnotify-dev
  # libraries
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libbrotli-dev
  libicu-dev libasio-dev libzip-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev valgrind
  # the locale sources that localedef builds a test locale from
  locales
  # the formatter the sources are checked with (tools/check-format.sh)
  clang-format-14
  # virtual desktop and its observers
  xvfb xauth x11-utils x11-xkb-utils xdotool imagemagick fonts-dejavu-core
  dbus gnome-keyring libsecret-tools libnotify-bin dunst
  python3-gi gir1.2-glib-2.0 xdg-utils webkit2gtk-driver minisign
  openssl ca-certificates curl
  # process tools the test support and CI use (pgrep, ps)
  procps
  # page fonts and the reference URL parser come from the npm registry
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
