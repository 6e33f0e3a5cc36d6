#!/usr/bin/env bash
# Firmware upgrade of many simulated devices through torvane-cli, inside a
# private pair of network namespaces (tests/netns/netns.sh): N devices fetch an
# image of SIZE MB from nginx with --parallel P. Prints the total time beside
# the time the link needs for N x SIZE MB (measured with one curl download of
# the same image over the same link), the throughput of each device's download
# as the simulator timed it, and the longest timer step of the upgrade workflow
# (the work the window's thread does per firing).
# Usage (as root): bench/bench_upgrade.sh [BUILD_DIR] [DEVICES] [SIZE_MB] [PARALLEL]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$root/build}" && pwd)
DEVICES=${2:-200}
SIZE_MB=${3:-32}
PARALLEL=${4:-20}
for p in torvane-cli torvane-devsim; do
    [ -x "$BUILD/bin/$p" ] || { echo "build $p first (cmake --build $BUILD --target $p)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "run as root (namespaces, raw frames)" >&2; exit 2; }

# shellcheck source=../tests/netns/netns.sh
source "$root/tests/netns/netns.sh"
WORK=$(mktemp -d /tmp/torvane-bench-upgrade-XXXXXX)
SIM=
cleanup() {
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null || true
    netns_down
    rm -rf "$WORK"
}
netns_up
trap cleanup EXIT
trap 'exit 130' INT

home=$WORK/home
mkdir -p "$home"
cp -r "$BUILD/bin/DB" "$BUILD/bin/config" "$home/" 2>/dev/null || cp -r "$root/resources/." "$home/"
chmod -R a+rX "$WORK"
image=$WORK/116.30.1.5.rom
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom >"$image"

# Link time: one download of the image over the same veth pair from the same nginx.
mkdir -p "$home/HttpService/wwwroot/Download/Firmware"
cp "$image" "$home/HttpService/wwwroot/Download/Firmware/"
ip netns exec "$PC_NS" "$BUILD/bin/torvane-cli" --home "$home" --interface "$PC_IF" serve \
    >"$WORK/serve.out" 2>"$WORK/serve.err" &
SERVE=$!
for _ in $(seq 50); do grep -q serving "$WORK/serve.out" 2>/dev/null && break; sleep 0.2; done
url="http://$PC_IP:8086/HttpService/wwwroot/Download/Firmware/116.30.1.5.rom"
one=$(ip netns exec "$LAB_NS" curl -s --max-time 120 -o /dev/null -w '%{time_total}' "$url")
kill -TERM $SERVE; wait $SERVE 2>/dev/null || true

# The run.
ip netns exec "$LAB_NS" "$BUILD/bin/torvane-devsim" --interface "$LAB_IF" --count "$DEVICES" \
    --max-seconds 1800 --quiet-answers --fetch-timeout 600 --expect-firmware "$image" >"$WORK/sim.out" 2>&1 &
SIM=$!
sleep 0.5
t0=$EPOCHREALTIME
ip netns exec "$PC_NS" "$BUILD/bin/torvane-cli" --home "$home" --interface "$PC_IF" upgrade \
    --firmware "$image" --all --parallel "$PARALLEL" --timeout-minutes 10 --wait 8 \
    >"$WORK/upgrade.out" 2>"$WORK/upgrade.err" || true
t1=$EPOCHREALTIME

succeeded=$(grep -c '"status":"Succeed"' "$WORK/upgrade.out" || true)
failed=$(grep -c '"status":"Failed"' "$WORK/upgrade.out" || true)
total=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
link=$(awk -v a="$one" -v n="$DEVICES" 'BEGIN { print a * n }')
echo "devices $DEVICES, image $SIZE_MB MB, parallel $PARALLEL: $succeeded Succeed, $failed Failed"
printf 'total time           %8.1f s (from the command start to its end, discovery included)\n' "$total"
printf 'link time N x image  %8.1f s (one download took %.3f s: %.0f MB/s)\n' "$link" "$one" \
    "$(awk -v s="$SIZE_MB" -v a="$one" 'BEGIN { print s / a }')"
grep '"event":"upgrade"' "$WORK/sim.out" | sed -E 's/.*"bytes":([0-9]+),"ms":([0-9]+).*/\1 \2/' |
    awk '{ mbs = $1 / 1048576 / ($2 > 0 ? $2 / 1000 : 0.001); n++; s += mbs; if (n == 1 || mbs < lo) lo = mbs; if (mbs > hi) hi = mbs }
         END { if (n) printf "per download (nginx)  min %.0f  mean %.0f  max %.0f MB/s over %d downloads\n", lo, s / n, hi, n }'
grep -c '"ok":true' "$WORK/sim.out" | sed 's/^/whole and matching (length + SHA-256): /'
grep 'longest timer step' "$WORK/upgrade.err" || true
