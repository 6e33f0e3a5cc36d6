#!/usr/bin/env bash
# Starts Torvane under Xvfb with a window manager (openbox) in the demo lab
# (scripts/demo.sh), walks it as a new user would and writes PNG screenshots:
# login, configuration page, IP list with devices, batch dialog, result window
# with its progress bar, detail dialog, settings, and settings and batch dialog
# in German.
#
# Usage: scripts/screenshot.sh [OUT_DIR]   (default: screenshots/)
# Needs xvfb and openbox (scripts/deps.sh --test installs them) and a build
# (./run.sh or ./test.sh).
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
command -v openbox >/dev/null || { echo "screenshot: openbox is missing (apt-get install openbox)" >&2; exit 1; }
export TORVANE_BUILD_DIR="$BUILD"
export TORVANE_DEMO_HOME="${TORVANE_DEMO_HOME:-$(mktemp -d /tmp/torvane-shot-XXXXXX)}"
# The window manager runs beside the tool for as long as the X server does.
"$root/scripts/demo.sh" --exec env QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1440x900x24" \
    sh -c 'openbox >/dev/null 2>&1 & sleep 0.5; exec "$0" "$@"' "$tool" --out "$out"
ls -l "$out"/*.png
