#!/usr/bin/env bash
# Installs what Torvane needs, builds it and starts it.
# Usage: ./run.sh [program arguments]
#        ./run.sh --demo [program arguments]   Torvane against simulated devices in a
#                                              private network lab (scripts/demo.sh)
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
BUILD=${TORVANE_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
if [ "${1:-}" = "--demo" ]; then
  shift
  TORVANE_BUILD_DIR="$BUILD" exec scripts/demo.sh -- "$@"
fi
if [ -x "$BUILD/bin/Torvane" ]; then
  exec "$BUILD/bin/Torvane" "$@"
fi
exec "$BUILD/bin/torvane-cli" "${@:---help}"
