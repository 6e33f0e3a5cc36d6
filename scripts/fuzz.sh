#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build-fuzz/) when needed and runs one
# of them, or every one, for a bounded time.
#
#   scripts/fuzz.sh TARGET SECONDS     one target, e.g. scripts/fuzz.sh fuzz_frame 600
#   scripts/fuzz.sh all SECONDS        every target, FUZZ_JOBS at a time (default: the cores, at most 2)
#   scripts/fuzz.sh list               the targets
#
# Each run starts from the seeds in fuzz/corpus/TARGET/ and keeps what it
# learns in build-fuzz/corpus/TARGET/. A crash, leak, time-out or memory blow-up
# leaves its input in build-fuzz/artifacts/TARGET/ and makes the script fail.
# The last line of each run sums it up: executions, executions per second,
# coverage (cov) and features (ft).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TORVANE_FUZZ_BUILD_DIR:-build-fuzz}
TARGETS=(fuzz_frame fuzz_sealed_body fuzz_tftp_request fuzz_pool_csv fuzz_language_file fuzz_device_model
         fuzz_workbook fuzz_autop_lines)

usage() {
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS   (scripts/fuzz.sh list names the targets)" >&2
  exit 2
}

[ $# -ge 1 ] || usage
if [ "$1" = list ]; then
  printf '%s\n' "${TARGETS[@]}"
  exit 0
fi
[ $# -eq 2 ] || usage
WHAT=$1
SECONDS_EACH=$2
[[ "$SECONDS_EACH" =~ ^[1-9][0-9]*$ ]] || usage
if [ "$WHAT" = all ]; then
  RUN=("${TARGETS[@]}")
else
  printf '%s\n' "${TARGETS[@]}" | grep -qx -- "$WHAT" || { echo "unknown target: $WHAT" >&2; usage; }
  RUN=("$WHAT")
fi

# Build (configure once; ninja rebuilds only what changed).
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTORVANE_BUILD_FUZZ=ON -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target "${RUN[@]}"

# The targets log like the programs do: into a home of their own, and with no
# network at all (the log datagrams to 127.0.0.1 go nowhere).
WORK=$(mktemp -d "${TMPDIR:-/tmp}/torvane-fuzz-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ISOLATE=()
if unshare -n true 2>/dev/null; then
  ISOLATE=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  ISOLATE=(unshare -rn)
fi

run_one() {
  local t=$1 corpus="$ROOT/$BUILD/corpus/$1" artifacts="$ROOT/$BUILD/artifacts/$1/" log="$WORK/$1.log"
  mkdir -p "$corpus" "$artifacts" "$WORK/$t.tmp" "$WORK/$t.home"
  local status=0
  # -timeout: one input may take at most 10 s; -rss_limit_mb: at most 2 GB.
  TORVANE_HOME="$WORK/$t.home" TMPDIR="$WORK/$t.tmp" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${ISOLATE[@]}" "$ROOT/$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$ROOT/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  local execs rate cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "$t: FAILED (status $status), input kept in $artifacts" >&2
    return 1
  fi
  echo "$t: ${SECONDS_EACH} s, ${execs:-?} execs, ${rate:-?} execs/s, cov ${cov:-?}, ft ${ft:-?}"
}

JOBS=${FUZZ_JOBS:-$(nproc)}
[ "$JOBS" -gt 2 ] && JOBS=2
[ "$JOBS" -lt 1 ] && JOBS=1
failed=0
pids=()
for t in "${RUN[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$JOBS" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do
  wait "$p" || failed=1
done
exit "$failed"
