#!/usr/bin/env bash
# A whole site through torvane-cli, inside a private pair of network namespaces
# (tests/netns/netns.sh), against one torvane-devsim playing N devices:
#   discover, readdress every device (set-ip --all), configure every device
#   with 40 lines (config --all), and upgrade a sample of 50 devices with an
#   8 MB image (--parallel 20).
# Prints for each job its time, its status counts, CPU time and peak memory of
# torvane-cli, beside the floors: the bytes the job put on the wire at
# 100 Mbit/s and 1 Gbit/s, and the time SQLite needs to store the site's rows
# in one transaction (the shipped schema, the sqlite3 shell). Also the packets
# the core's queue dropped and the log records the logger dropped.
#
# With several build directories, the whole run is repeated ROUNDS times,
# taking the builds in turn within each round (before/after measured
# alternately on the same machine state).
#
# Usage (as root): bench/site.sh N [BUILD_DIR ...]     (ROUNDS=1 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
N=${1:?usage: bench/site.sh N [BUILD_DIR ...]}
shift
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
ROUNDS=${ROUNDS:-1}
SAMPLE=${SAMPLE:-50}
[ "$SAMPLE" -le "$N" ] || SAMPLE=$N
[ "$(id -u)" -eq 0 ] || { echo "run as root (namespaces, raw frames)" >&2; exit 2; }
for b in "${builds[@]}"; do
    for p in torvane-cli torvane-devsim; do
        [ -x "$b/bin/$p" ] || { echo "build $p in $b first" >&2; exit 2; }
    done
done

# shellcheck source=../tests/netns/netns.sh
source "$root/tests/netns/netns.sh"
WORK=$(mktemp -d /tmp/torvane-bench-site-XXXXXX)
SIM=
cleanup() {
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null || true
    netns_down
    if [ -n "${KEEP:-}" ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
}
netns_up
trap cleanup EXIT
trap 'exit 130' INT
chmod a+rx "$WORK"

image=$WORK/116.30.1.5.rom
head -c $((8 * 1024 * 1024)) /dev/urandom >"$image"
for i in $(seq 1 40); do echo "Config.Bench.Key$i=value-$i"; done >"$WORK/lines.txt"
# Simulated devices: 02:5A:10:xx:xx:xx from 10.5.1.1 upward (one /16 holds 10,000).
mac_of() { printf '025A10%06X' "$1"; }
sample=()
for i in $(seq 1 "$SAMPLE"); do sample+=("$(mac_of "$i")"); done

wire_bytes() {
    local s=/sys/class/net/$PC_IF/statistics
    ip netns exec "$PC_NS" sh -c "echo \$(( \$(cat $s/rx_bytes) + \$(cat $s/tx_bytes) ))"
}

# One job: times and counts into $WORK/<name>.*; prints one line.
run_job() {
    local build=$1 home=$2 name=$3
    shift 3
    local b0 b1
    b0=$(wire_bytes)
    local t0=$EPOCHREALTIME
    ip netns exec "$PC_NS" /usr/bin/time -f '%U %S %M' -o "$WORK/$name.time" \
        "$build/bin/torvane-cli" --home "$home" --interface "$PC_IF" --quiet "$@" --format json \
        >"$WORK/$name.out" 2>"$WORK/$name.err" || true
    local t1=$EPOCHREALTIME
    b1=$(wire_bytes)
    local cpu mem
    cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$WORK/$name.time")
    mem=$(awk '{ printf "%.0f", $3 / 1024 }' "$WORK/$name.time")
    local counts
    if [ "$name" = discover ]; then
        counts="$(grep -c '"mac"' "$WORK/$name.out" || true) devices found"
    else
        counts=$(grep -o '"status":"[^"]*"' "$WORK/$name.out" | cut -d'"' -f4 | sort | uniq -c |
            awk '{ n = $1; $1 = ""; printf "%s%d%s", (NR > 1 ? ", " : ""), n, $0 }')
    fi
    awk -v n="$name" -v a="$t0" -v b="$t1" -v c="$cpu" -v m="$mem" -v w=$((b1 - b0)) -v s="$counts" 'BEGIN {
        printf "  %-9s %7.1f s   cpu %6.1f s   peak %5d MB   wire %7.1f MB (floor %6.2f s at 100 Mbit/s, %5.2f s at 1 Gbit/s)   %s\n",
               n, b - a, c, m, w / 1e6, w * 8 / 1e8, w * 8 / 1e9, s }'
}

# The one-transaction floor: the site's rows into the shipped schema.
sqlite_floor() {
    local db=$WORK/floor.db
    rm -f "$db"
    cat "$root"/resources/DB/SQL/*.sql | sqlite3 "$db" >/dev/null 2>&1 || true
    {
        echo "BEGIN;"
        for i in $(seq 1 "$N"); do
            echo "insert into Devices(Type, IPAddress, DisplayName, MAC, Firmware, DescInfo) values(2, '10.5.$((i / 250)).$((i % 250 + 1))', 'IM-310', '$(mac_of "$i")', '31.1.0.1', '');"
        done
        echo "COMMIT;"
    } >"$WORK/floor.sql"
    local t0=$EPOCHREALTIME
    sqlite3 "$db" <"$WORK/floor.sql"
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" -v n="$N" 'BEGIN { printf "SQLite floor: %d rows in one transaction %.3f s\n", n, b - a }'
}

one_run() {
    local build=$1
    local home=$WORK/home
    rm -rf "$home"
    mkdir -p "$home"
    cp -r "$build/bin/DB" "$build/bin/config" "$home/" 2>/dev/null || cp -r "$root/resources/." "$home/"
    chmod -R a+rX "$home"
    ip netns exec "$LAB_NS" "$build/bin/torvane-devsim" --interface "$LAB_IF" --count "$N" \
        --base-mac 02:5A:10:00:00:01 --base-ip 10.5.1.1 --wire mixed --max-seconds 900 --quiet-answers \
        --fetch-timeout 120 --expect-firmware "$image" >"$WORK/sim.out" 2>&1 &
    SIM=$!
    for _ in $(seq 100); do grep -q '"ready"' "$WORK/sim.out" 2>/dev/null && break; sleep 0.1; done
    echo "build $build, $N devices:"
    run_job "$build" "$home" discover discover --wait 4
    run_job "$build" "$home" set-ip set-ip --all --start 10.7.0.1 --mask 255.255.0.0 --gateway 10.7.255.254 \
        --dns1 10.7.255.253 --wait 4 --track-seconds 120
    run_job "$build" "$home" config config --all --file "$WORK/lines.txt" --wait 4 --track-seconds 120
    run_job "$build" "$home" upgrade upgrade "${sample[@]}" --firmware "$image" --parallel 20 \
        --timeout-minutes 5 --wait 4
    kill -TERM "$SIM" 2>/dev/null || true
    wait "$SIM" 2>/dev/null || true
    SIM=
    local dropped records
    dropped=$( (grep -ho 'CControl::AfterDrain: [0-9]* received packets dropped' "$home"/Log/Torvane*.log || true) |
        awk '{ s += $2 } END { print s + 0 }')
    records=$( (grep -ho '[0-9]* log records dropped' "$home"/Log/Torvane*.log || true) | awk '{ s += $1 } END { print s + 0 }')
    echo "  packets dropped by the core's queue: $dropped; log records dropped: $records;" \
        "simulator: $(grep '"event":"exit"' "$WORK/sim.out" | tail -1 || true)"
}

sqlite_floor
for r in $(seq 1 "$ROUNDS"); do
    for b in "${builds[@]}"; do
        [ "$ROUNDS" -gt 1 ] && echo "round $r"
        one_run "$b"
    done
done
