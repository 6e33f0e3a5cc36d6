#!/usr/bin/env bash
# Discovery of many simulated devices and the receive path's frame rate,
# inside private namespaces (tests/netns/netns.sh). Run by hand as root:
#   bench/bench_discovery.sh [BUILD_DIR] [DEVICES] [DISCOVERS]
# Prints one JSON line per phase; record the figures in bench/RESULTS.md.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
DEVICES=${2:-1000}
DISCOVERS=${3:-10}
BIN=$BUILD/bin
for p in torvane-devsim bench_bench_discovery; do
    [ -x "$BIN/$p" ] || { echo "missing $BIN/$p (build the targets torvane-devsim and bench_bench_discovery)" >&2; exit 1; }
done

export BIN DEVICES DISCOVERS
exec "$SRC/tests/netns/netns.sh" run -- bash -c '
set -u
HOME_DIR=$(mktemp -d /tmp/torvane-bench-XXXXXX)
trap "rm -rf $HOME_DIR" EXIT
cp -r "$BIN/DB" "$BIN/config" "$HOME_DIR/"

echo "# discovery of $DEVICES devices (half bare, half envelope), 2 Discover rounds" >&2
ip netns exec "$LAB_NS" timeout 40 "$BIN/torvane-devsim" --interface "$LAB_IF" --count "$DEVICES" \
    --base-ip 10.5.0.10 --quiet-answers --max-seconds 30 --max-frames 2 ${SIM_OPTS:-} >"$HOME_DIR/sim1.out" &
SIM=$!
until grep -q "\"ready\"" "$HOME_DIR/sim1.out" 2>/dev/null; do sleep 0.05; done
ip netns exec "$PC_NS" timeout 60 "$BIN/bench_bench_discovery" --interface "$PC_IF" --home "$HOME_DIR" \
    --phase discovery --devices "$DEVICES" --wait 20 || true
wait $SIM || true
grep "\"exit\"" "$HOME_DIR/sim1.out" | sed "s/^/sim: /"

echo "# receive path beside a bare libpcap loop: $DISCOVERS Discovers x $DEVICES answers" >&2
ip netns exec "$LAB_NS" timeout 60 "$BIN/torvane-devsim" --interface "$LAB_IF" --count "$DEVICES" \
    --base-ip 10.5.0.10 --quiet-answers --answer-any-form --max-seconds 40 --max-frames "$DISCOVERS" \
    >"$HOME_DIR/sim2.out" &
SIM=$!
until grep -q "\"ready\"" "$HOME_DIR/sim2.out" 2>/dev/null; do sleep 0.05; done
ip netns exec "$PC_NS" timeout 60 "$BIN/bench_bench_discovery" --interface "$PC_IF" --home "$HOME_DIR" \
    --phase rate --discovers "$DISCOVERS" || true
wait $SIM || true
grep "\"exit\"" "$HOME_DIR/sim2.out" | sed "s/^/sim: /"
'
