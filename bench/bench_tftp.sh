#!/usr/bin/env bash
# TFTP download throughput of Torvane's server beside in.tftpd (tftp-hpa), with
# the same clients in the same run, inside a private network namespace:
#   - a 20 MB file with tftp-hpa's tftp (512-byte blocks, no options),
#     curl with blksize 512 and curl with blksize 1468;
#   - 99 simultaneous curl downloads of a 2 MB file from 99 addresses, every copy checked.
# Usage (as root): bench/bench_tftp.sh [BUILD_DIR] [REPEATS]
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
REPEATS=${2:-5}
SERVER=$BUILD/bin/bench_bench_tftp
[ -x "$SERVER" ] || { echo "build $SERVER first (ninja -C $BUILD bench_bench_tftp)" >&2; exit 2; }
command -v in.tftpd >/dev/null || { echo "in.tftpd (tftpd-hpa) is missing" >&2; exit 2; }

if [ -z "${TORVANE_BENCH_IN_NS:-}" ]; then
    exec unshare -n env TORVANE_BENCH_IN_NS=1 "$0" "$BUILD" "$REPEATS"
fi
ip link set lo up

WORK=$(mktemp -d /tmp/torvane-bench-tftp-XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
chmod 755 "$WORK"
mkdir -p "$WORK/home/Download" "$WORK/out"
head -c $((20 * 1024 * 1024)) /dev/urandom >"$WORK/home/Download/bench.bin"
head -c $((2 * 1024 * 1024 + 100)) /dev/urandom >"$WORK/home/Download/small.bin"
chmod -R a+rX "$WORK/home"

OURS_PORT=69
HPA_PORT=6969
"$SERVER" --home "$WORK/home" --port $OURS_PORT >"$WORK/ours.log" 2>&1 &
PIDS+=($!)
# An empty host part: "0.0.0.0" fails to resolve in a namespace with loopback only.
in.tftpd -L -s -a :$HPA_PORT "$WORK/home" &
PIDS+=($!)
sleep 0.5

now() { echo "$EPOCHREALTIME"; }

# One timed download; prints seconds, fails when the copy differs.
download() {  # client port file out
    local client=$1 port=$2 file=$3 out=$4 t0 t1
    rm -f "$out"
    t0=$(now)
    case $client in
        tftp) timeout 300 tftp -m binary 127.0.0.1 "$port" -c get "Download/$file" "$out" >/dev/null 2>&1 ;;
        curl512) curl -s --max-time 300 --tftp-blksize 512 -o "$out" "tftp://127.0.0.1:$port/Download/$file" ;;
        curl1468) curl -s --max-time 300 --tftp-blksize 1468 -o "$out" "tftp://127.0.0.1:$port/Download/$file" ;;
    esac
    t1=$(now)
    cmp -s "$out" "$WORK/home/Download/$file" || { echo "CORRUPT: $client port $port" >&2; return 1; }
    echo "$t1 - $t0" | bc -l
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

SIZE_MB=20
printf '%-10s %-12s %10s %10s %8s\n' client blocks "torvane" "tftp-hpa" ratio
for client in tftp curl512 curl1468; do
    ours=() hpa=()
    for ((i = 0; i < REPEATS; i++)); do
        # Alternate the order so neither server always runs on a warm cache.
        if ((i % 2 == 0)); then
            ours+=("$(download $client $OURS_PORT bench.bin "$WORK/out/o")")
            hpa+=("$(download $client $HPA_PORT bench.bin "$WORK/out/h")")
        else
            hpa+=("$(download $client $HPA_PORT bench.bin "$WORK/out/h")")
            ours+=("$(download $client $OURS_PORT bench.bin "$WORK/out/o")")
        fi
    done
    to=$(printf '%s\n' "${ours[@]}" | median)
    th=$(printf '%s\n' "${hpa[@]}" | median)
    case $client in tftp) blocks="512 (none)" ;; curl512) blocks="512" ;; curl1468) blocks="1468" ;; esac
    printf '%-10s %-12s %7.1f MB/s %7.1f MB/s %7.2fx\n' "$client" "$blocks" \
        "$(echo "$SIZE_MB / $to" | bc -l)" "$(echo "$SIZE_MB / $th" | bc -l)" "$(echo "$th / $to" | bc -l)"
done

# 99 simultaneous downloads against each server.
concurrent() {  # port label
    local port=$1 label=$2 t0 t1 bad=0 i clients=()
    rm -f "$WORK"/out/c*
    t0=$(now)
    for ((i = 1; i <= 99; i++)); do
        # Each from an address of its own, as 99 devices would be.
        curl -s --max-time 300 --interface "127.0.1.$i" -o "$WORK/out/c$i" \
            "tftp://127.0.0.1:$port/Download/small.bin" &
        clients+=($!)
    done
    wait "${clients[@]}" || true
    t1=$(now)
    for ((i = 1; i <= 99; i++)); do
        cmp -s "$WORK/out/c$i" "$WORK/home/Download/small.bin" || bad=$((bad + 1))
    done
    printf '99 at once  %-9s %6.2f s  %7.1f MB/s total  %d/99 complete and correct\n' "$label" \
        "$(echo "$t1 - $t0" | bc -l)" "$(echo "99 * 2 / ($t1 - $t0)" | bc -l)" $((99 - bad))
}
concurrent $OURS_PORT torvane
concurrent $HPA_PORT tftp-hpa
