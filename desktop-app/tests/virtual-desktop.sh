#!/usr/bin/env bash
# Runs a command inside a private virtual desktop: Xvfb, a D-Bus session bus, an
# unlocked gnome-keyring (Secret Service) and a notification server, with the XDG
# folders and HOME in a temporary folder. Ends exactly the processes it started.
#
#   virtual-desktop.sh [--keep-dir DIR] [--no-keyring] [--no-notifications] [--dunst] COMMAND [ARG...]
#
# Exported for the command:
#   DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_{RUNTIME,CONFIG,DATA,CACHE}_DIR/HOME, HOME,
#   QUORVANTA_VD_DIR (the temporary folder), QUORVANTA_NOTIFY_LOG (one JSON line per
#   Notify call, when the built-in notification recorder runs).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
keep_dir=""
with_keyring=1
notifications=recorder
while (($#)); do
    case $1 in
        --keep-dir) keep_dir=$2; shift 2 ;;
        --no-keyring) with_keyring=0; shift ;;
        --no-notifications) notifications=none; shift ;;
        --dunst) notifications=dunst; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done
if (($# == 0)); then
    echo "usage: virtual-desktop.sh [options] COMMAND [ARG...]" >&2
    exit 2
fi

vd=$(mktemp -d "${TMPDIR:-/tmp}/quorvanta-vd.XXXXXX")
pids=()
# The services and the command started here end with this script even when it is killed
# outright (a test's time-out, an outside kill): each gets SIGTERM when its parent, this
# script, ends.
service=
command -v setpriv >/dev/null && service="setpriv --pdeathsig TERM"

stop_all() {
    local pid i
    # Newest first: the notification server and keyring go before the bus and X.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    pids=()
    if [[ -n $keep_dir ]]; then
        mkdir -p "$keep_dir" && cp -a "$vd/." "$keep_dir/" 2>/dev/null
    fi
    rm -rf "$vd"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "virtual-desktop: $*" >&2
    exit 1
}

# The tests' time factor (tests/support/include/quorvanta/test_support/time_factor.hpp):
# QUORVANTA_TEST_TIME_FACTOR, or else the build's own, which the build writes to
# test-time-factor in its folder, found above the folder a test runs in.
time_factor=${QUORVANTA_TEST_TIME_FACTOR:-}
if [[ -z $time_factor ]]; then
    dir=$PWD
    while [[ $dir != / && ! -f $dir/test-time-factor ]]; do
        dir=$(dirname "$dir")
    done
    [[ -f $dir/test-time-factor ]] && time_factor=$(head -n1 "$dir/test-time-factor")
fi
# Polls of 0.05 s in ~10 s scaled by it (at least ~10 s).
wait_polls=$(awk -v f="${time_factor:-1}" 'BEGIN { f += 0; if (f < 1) f = 1; printf "%d", 200 * f }')

# Waits up to ~10 s, scaled by the time factor, for a condition command to succeed.
wait_for() {
    for _ in $(seq "$wait_polls"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}

mkdir -p "$vd"/{runtime,config,data,cache,home}
chmod 700 "$vd/runtime"
export XDG_RUNTIME_DIR=$vd/runtime XDG_CONFIG_HOME=$vd/config XDG_DATA_HOME=$vd/data
export XDG_CACHE_HOME=$vd/cache HOME=$vd/home QUORVANTA_VD_DIR=$vd
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none

# The session bus starts without DISPLAY, so nothing on it can raise a prompt, and
# without service activation, so it never starts a daemon this script does not own.
cat >"$vd/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$vd/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
$service dbus-daemon --config-file="$vd/bus.conf" --nofork --nopidfile --print-address=3 \
    3>"$vd/bus-address" >"$vd/bus.log" 2>&1 &
pids+=($!)
wait_for test -s "$vd/bus-address" || fail "the D-Bus session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$vd/bus-address")
export DBUS_SESSION_BUS_ADDRESS

bus_call() {
    dbus-send --session --print-reply --dest="$1" "$2" "$3" "${@:4}"
}

if ((with_keyring)); then
    # An empty password leaves no default collection: use a throwaway non-empty one.
    printf '%s' "vd-$$-$RANDOM" |
        $service gnome-keyring-daemon --foreground --unlock --components=secrets >"$vd/keyring.log" 2>&1 &
    pids+=($!)
    keyring_ready() {
        bus_call org.freedesktop.secrets /org/freedesktop/secrets \
            org.freedesktop.Secret.Service.ReadAlias string:default | grep -q 'object path "/'
    }
    wait_for keyring_ready ||
        fail "gnome-keyring did not offer a default collection"
fi

$service Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp -noreset 4>"$vd/display" \
    >"$vd/xvfb.log" 2>&1 &
pids+=($!)
wait_for test -s "$vd/display" || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$vd/display")
export DISPLAY

case $notifications in
    recorder)
        export QUORVANTA_NOTIFY_LOG=$vd/notifications.jsonl
        : >"$QUORVANTA_NOTIFY_LOG"
        $service /usr/bin/python3 "$here/notification-recorder.py" "$QUORVANTA_NOTIFY_LOG" \
            >"$vd/notifications.log" 2>&1 &
        pids+=($!)
        ;;
    dunst)
        $service dunst >"$vd/dunst.log" 2>&1 &
        pids+=($!)
        ;;
esac
if [[ $notifications != none ]]; then
    has_owner() {
        bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.Notifications | grep -q 'boolean true'
    }
    wait_for has_owner || fail "the notification server did not start"
fi

# The command too: a test left without its display and bus would only wait out its limits.
$service "$@"
status=$?
exit "$status"
