#!/usr/bin/env bash
# Starts Torvane under Xvfb with a window manager (openbox) in the demo lab
# (scripts/demo.sh), walks it as a new user would and writes PNG screenshots:
# login, configuration page, IP list with devices, Modify IP dialog, composer
# with ticked items, batch dialog, result window with its progress bar, detail
# dialog, settings, and settings and batch dialog in German. The walk runs once
# per screen size, each into its own folder (OUT_DIR/1024x700, OUT_DIR/1920x1080),
# so that what a small and a large screen show can be looked at side by side.
#
# Usage: scripts/screenshot.sh [OUT_DIR]   (default: screenshots/)
# Environment: TORVANE_SHOT_SIZES (default "1024x700 1920x1080")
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
homes=${TORVANE_DEMO_HOME:-$(mktemp -d /tmp/torvane-shot-XXXXXX)}
for size in ${TORVANE_SHOT_SIZES:-1024x700 1920x1080}; do
    case "$size" in [0-9]*x[0-9]*) ;; *) echo "screenshot: bad size $size (WIDTHxHEIGHT)" >&2; exit 2 ;; esac
    mkdir -p "$out/$size"
    # A new home for each walk: each starts as a new user's.
    export TORVANE_DEMO_HOME="$homes/$size"
    # The window manager runs beside the tool for as long as the X server does.
    "$root/scripts/demo.sh" --exec env QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 ${size}x24" \
        sh -c 'openbox >/dev/null 2>&1 & sleep 0.5; exec "$0" "$@"' "$tool" --out "$out/$size"
    ls -l "$out/$size"/*.png
done
