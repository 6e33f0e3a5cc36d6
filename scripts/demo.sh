#!/usr/bin/env bash
# The demo lab: Torvane with a few dozen simulated devices of every type and no
# real network. A private "pc" namespace and a "lab" namespace are joined by a
# veth pair; torvane-devsim answers on the lab side, Torvane runs on the pc side
# restricted to that pair's adapter. Everything is removed when Torvane ends.
#
# Usage: scripts/demo.sh [--per-kind N] [--exec CMD ARGS...] [-- TORVANE ARGS...]
#   --per-kind N   simulated devices per model (default 6; seven models)
#   --exec CMD...  run CMD in the pc namespace instead of Torvane; it gets
#                  "--home DIR --interface IF" appended (scripts/screenshot.sh)
# Environment: TORVANE_BUILD_DIR (default build), TORVANE_DEMO_HOME (default
# <build>/demo-home), TORVANE_DEMO_SECONDS (simulator lifetime, default 7200).
# First login: user name admin, password admin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TORVANE_BUILD_DIR:-$root/build}
case "$BUILD" in /*) ;; *) BUILD="$root/$BUILD" ;; esac

if [ "$(id -u)" -ne 0 ]; then
    # Root must be able to reach this user's X display.
    if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then export XAUTHORITY="$HOME/.Xauthority"; fi
    exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,QT_QPA_PLATFORM,TORVANE_BUILD_DIR,TORVANE_DEMO_HOME,TORVANE_DEMO_SECONDS \
        "$0" "$@"
fi

per_kind=6
exec_cmd=()
while [ $# -gt 0 ]; do
    case "$1" in
        --per-kind) per_kind=$2; shift 2 ;;
        --exec) shift; exec_cmd=("$@"); set --; break ;;
        --) shift; break ;;
        *) break ;;
    esac
done

for p in Torvane torvane-devsim; do
    [ -x "$BUILD/bin/$p" ] || { echo "demo: $BUILD/bin/$p is missing; build first (./run.sh builds)" >&2; exit 1; }
done
if [ ${#exec_cmd[@]} -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "demo: no display (DISPLAY or WAYLAND_DISPLAY). Run it from a desktop session," >&2
    echo "      or take screenshots headless with scripts/screenshot.sh." >&2
    exit 1
fi

home=${TORVANE_DEMO_HOME:-$BUILD/demo-home}
mkdir -p "$home/Log"
cp -r "$root/resources/." "$home/"   # scripts, models, languages; an existing database stays

# A sample catalogue and address pool for the AutoP composer, while the demo
# home has none (a new shipped home starts empty), and a file to choose for
# the file items.
cli="$BUILD/bin/torvane-cli"
if [ -x "$cli" ]; then
    if ! "$cli" --home "$home" catalog list | grep -q '"kind"'; then
        if command -v sqlite3 >/dev/null; then
            sqlite3 "$home/DB/Torvane.db" <"$root/scripts/demo/sample-catalogue.sql"
        else
            echo "demo: sqlite3 is missing (scripts/deps.sh --test); no sample catalogue" >&2
        fi
    fi
    if ! "$cli" --home "$home" pool list | grep -q '"id"'; then
        "$cli" --home "$home" pool import "$root/scripts/demo/sample-pool.csv" >/dev/null
    fi
    # The simulated devices fetch files from the lab side's one address, like
    # devices behind one router: let that address hold every TFTP slot.
    if command -v sqlite3 >/dev/null; then
        sqlite3 "$home/DB/Torvane.db" \
            "INSERT OR REPLACE INTO SystemSetting(Key, Value) VALUES('TftpSlotsPerClient', '99');"
    fi
fi
cp "$root/scripts/demo/sample-ring.wav" "$home/"

# shellcheck source=../tests/netns/netns.sh
source "$root/tests/netns/netns.sh"
netns_up
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    netns_down
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# type model firmware base-mac base-ip: one simulator per model, every device type.
kinds=(
    "0  DS-210 21.2.0.5 0A:D0:00:00:10:00 10.5.5.10"
    "0  DS-290 29.1.3.2 0A:D0:00:00:20:00 10.5.5.40"
    "2  IM-310 31.1.0.1 0A:D0:00:00:30:00 10.5.5.70"
    "2  IM-360 36.2.1.0 0A:D0:00:00:40:00 10.5.5.100"
    "3  VP-410 41.1.2.0 0A:D0:00:00:50:00 10.5.5.130"
    "50 AC-510 51.3.0.4 0A:D0:00:00:60:00 10.5.5.160"
    "50 AC-510 51.2.9.8 0A:D0:00:00:70:00 10.5.5.190"
)
n=0
for k in "${kinds[@]}"; do
    read -r type model fw mac ip <<<"$k"
    ip netns exec "$LAB_NS" "$BUILD/bin/torvane-devsim" --interface "$LAB_IF" --count "$per_kind" \
        --type "$type" --model "$model" --firmware "$fw" --base-mac "$mac" --base-ip "$ip" --wire mixed --quiet-answers \
        --max-seconds "${TORVANE_DEMO_SECONDS:-7200}" >"$home/Log/devsim-$n.log" 2>&1 &
    sims+=($!)
    n=$((n + 1))
done
sleep 0.5

echo "Demo lab: $((per_kind * ${#kinds[@]})) simulated devices behind $PC_IF (namespace $PC_NS)." >&2
echo "Program home: $home" >&2
if [ ${#exec_cmd[@]} -gt 0 ]; then
    ip netns exec "$PC_NS" "${exec_cmd[@]}" --home "$home" --interface "$PC_IF"
    exit $?
fi
echo "Log in with user name admin and password admin." >&2
# In the background so a TERM to this script reaches Torvane, which then shuts down in order.
ip netns exec "$PC_NS" "$BUILD/bin/Torvane" --home "$home" --interface "$PC_IF" "$@" &
torvane=$!
trap 'kill -TERM "$torvane" 2>/dev/null; wait "$torvane"; exit 143' TERM
trap 'kill -INT "$torvane" 2>/dev/null; wait "$torvane"; exit 130' INT
wait "$torvane"
