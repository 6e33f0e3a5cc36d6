#!/usr/bin/env bash
# Builds the Debian package: a Release build of the programs with the install
# rules (prefix /usr), then cpack. Prints the package's path on the last line.
# Usage: scripts/package.sh [BUILD_DIR]    (default: build-package)
#        extra cmake arguments in TORVANE_CMAKE_ARGS
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD=${1:-build-package}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF ${TORVANE_CMAKE_ARGS:-} >&2
cmake --build "$BUILD" -j "$(nproc)" >&2
rm -f "$BUILD"/torvane_*.deb
(cd "$BUILD" && cpack -G DEB >&2)
ls "$(cd "$BUILD" && pwd)"/torvane_*.deb
