#!/usr/bin/env bash
# AutoP submission of 40 lines (one from the address pool) to N simulated devices
# (default 1000), followed to the end of the result rounds, inside private namespaces only.
#   bench/autop_wire.sh [BUILD_DIR] [N]    (PACE_US: the simulator's pause between answers, default 2000)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
N=${2:-1000}
BIN=$BUILD/bin
[ -x "$BIN/bench_bench_autop_wire" ] || { echo "build bench_bench_autop_wire and torvane-devsim first" >&2; exit 1; }
exec "$ROOT/tests/netns/netns.sh" run -- bash -c '
  set -e
  ip netns exec "$LAB_NS" "'"$BIN"'/torvane-devsim" --interface "$LAB_IF" --count '"$N"' --base-ip 10.5.0.10 --pace-us "${PACE_US:-2000}" \
      --max-seconds 150 --quiet-answers > /tmp/autop_wire_sim.$$ 2>&1 &
  sim=$!
  sleep 1
  ip netns exec "$PC_NS" timeout 140 "'"$BIN"'/bench_bench_autop_wire" --interface "$PC_IF" --devices '"$N"'
  kill $sim 2>/dev/null || true
  wait $sim 2>/dev/null || true
  tail -1 /tmp/autop_wire_sim.$$ >&2
  rm -f /tmp/autop_wire_sim.$$
'
