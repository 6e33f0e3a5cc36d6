#!/usr/bin/env bash
# Runs a window test program under Xvfb with openbox as the window manager.
# Usage: wm_test.sh PROGRAM [ARGS...]
set -euo pipefail
for tool in xvfb-run openbox xprop xdotool; do
    command -v "$tool" >/dev/null || { echo "wm_test: $tool is missing (scripts/deps.sh --test)" >&2; exit 1; }
done
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x800x24" \
    sh -c 'openbox >/dev/null 2>&1 & sleep 1; "$0" "$@"; code=$?; kill $! 2>/dev/null; exit $code' "$@"
