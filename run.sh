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
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
    exec "$BUILD/bin/Torvane" "$@"
  fi
  echo "run.sh: no desktop session (DISPLAY/WAYLAND_DISPLAY unset); the window program needs one." >&2
  echo "run.sh: scripts/screenshot.sh shows it under Xvfb; here is the command-line front end:" >&2
fi
exec "$BUILD/bin/torvane-cli" "${@:---help}"
