#!/usr/bin/env bash
# Starts Torvane under Xvfb in the demo lab (scripts/demo.sh) and writes PNG
# screenshots of the login dialog and of the main window with discovery under way.
#
# Usage: scripts/screenshot.sh [OUT_DIR]   (default: screenshots/)
# Needs xvfb (scripts/deps.sh --test installs it) and a build (./run.sh or ./test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TORVANE_BUILD_DIR:-$root/build}
case "$BUILD" in /*) ;; *) BUILD="$root/$BUILD" ;; esac
out=${1:-$root/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tool="$BUILD/bin/torvane-screenshots"
[ -x "$tool" ] || cmake --build "$BUILD" --target torvane-screenshots Torvane torvane-devsim
command -v xvfb-run >/dev/null || { echo "screenshot: xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }
export TORVANE_BUILD_DIR="$BUILD"
export TORVANE_DEMO_HOME="${TORVANE_DEMO_HOME:-$(mktemp -d /tmp/torvane-shot-XXXXXX)}"
"$root/scripts/demo.sh" --exec env QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1440x900x24" "$tool" --out "$out"
ls -l "$out"/*.png
