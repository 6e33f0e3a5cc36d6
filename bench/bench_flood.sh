#!/usr/bin/env bash
# A flood of discover answers against the whole core, inside private namespaces
# (tests/netns/netns.sh). Run by hand as root:
#   bench/bench_flood.sh [BUILD_DIR] [SECONDS] [AFTER]
# The lab side writes answers as fast as the link takes them for SECONDS; the
# pc side prints its resident memory every second, and AFTER seconds more once
# the flood has stopped. Record the figures in bench/RESULTS.md.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
SECONDS_FLOOD=${2:-60}
AFTER=${3:-10}
BIN=$BUILD/bin
[ -x "$BIN/bench_bench_flood" ] || { echo "missing $BIN/bench_bench_flood" >&2; exit 1; }

export BIN SECONDS_FLOOD AFTER
exec "$SRC/tests/netns/netns.sh" run -- bash -c '
set -u
HOME_DIR=$(mktemp -d /tmp/torvane-flood-XXXXXX)
trap "rm -rf $HOME_DIR" EXIT
cp -r "$BIN/DB" "$BIN/config" "$HOME_DIR/"
ip netns exec "$PC_NS" timeout $((SECONDS_FLOOD + AFTER + 30)) "$BIN/bench_bench_flood" --phase core \
    --interface "$PC_IF" --home "$HOME_DIR" --seconds $((SECONDS_FLOOD + 2)) --after "$AFTER" &
CORE=$!
sleep 2
ip netns exec "$LAB_NS" timeout $((SECONDS_FLOOD + 10)) "$BIN/bench_bench_flood" --phase send \
    --interface "$LAB_IF" --seconds "$SECONDS_FLOOD" || true
wait $CORE || true
'
