#!/usr/bin/env bash
# The catalogue's workbook exchange with a catalogue of ROWS items, each with
# OPTIONS options, beside openpyxl reading and writing the same workbook:
#   openpyxl writes the catalogue sheet; Torvane's workbook layer writes the same;
#   torvane-cli imports openpyxl's workbook into a catalogue holding only the roots
#     (every directory, group, item and option created);
#   torvane-cli exports the model type; the exported workbook is then imported
#     again (every item found and replaced), read by Torvane's workbook layer
#     alone and read by openpyxl.
# Each step is its own process, timed with /usr/bin/time: wall time, CPU time
# (user + system; the fairer figure on a shared machine) and peak resident memory. The runs happen in a private network namespace so the log
# datagrams stay off the host's loopback.
# Usage (as root): bench/bench_catalog.sh [BUILD_DIR] [ROWS] [OPTIONS] [REPEATS]
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
ROWS=${2:-10000}
OPTIONS=${3:-5}
REPEATS=${4:-3}
SRC=$(cd "$(dirname "$0")/.." && pwd)
CLI=$BUILD/bin/torvane-cli
WB=$BUILD/bin/bench_bench_workbook
PY=$SRC/bench/catalog_openpyxl.py
for f in "$CLI" "$WB"; do
    [ -x "$f" ] || { echo "build $f first (cmake --build $BUILD --target torvane-cli bench_bench_workbook)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/deps.sh --test)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/deps.sh --test)" >&2; exit 2; }
/usr/bin/python3 -c 'import openpyxl' || { echo "python3-openpyxl is missing" >&2; exit 2; }

if [ -z "${TORVANE_BENCH_IN_NS:-}" ]; then
    exec unshare -n env TORVANE_BENCH_IN_NS=1 "$0" "$BUILD" "$ROWS" "$OPTIONS" "$REPEATS"
fi
ip link set lo up

WORK=$(mktemp -d /tmp/torvane-bench-catalog-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# A program home whose catalogue holds the four roots and nothing else.
new_home() {
    rm -rf "$WORK/home"
    mkdir -p "$WORK/home/DB" "$WORK/home/config"
    cp -r "$BUILD/bin/DB/SQL" "$WORK/home/DB/"
    cp "$BUILD/bin/config/DeviceModel.xml" "$WORK/home/config/"
    "$CLI" --home "$WORK/home" catalog list >/dev/null
    sqlite3 "$WORK/home/DB/Torvane.db" "INSERT INTO Catalog (Name, ParentID, LeafNode, Type, Desc) VALUES
        ('Indoor', 0, 0, 2, ''), ('Door', 0, 0, 0, ''), ('Video Phone', 0, 0, 3, ''), ('Access Control', 0, 0, 50, '');"
}

# Runs one step REPEATS times; prints "median-wall median-cpu peak-KiB" of the
# runs (the peak is the largest seen) and keeps the last run's output.
measure() {  # name command...
    local name=$1; shift
    local times=() cpus=() peak=0 r t u s m
    for ((r = 0; r < REPEATS; r++)); do
        [ "$name" = import-new ] && new_home
        [ "$name" = cli-export ] && rm -f "$WORK/export.xlsx"
        /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" ||
            { echo "$name failed:" >&2; cat "$WORK/$name.err" "$WORK/$name.out" >&2; exit 1; }
        read -r t u s m <"$WORK/time"
        times+=("$t")
        cpus+=("$(printf '%.2f' "$(echo "$u + $s" | bc -l)")")
        [ "$m" -gt "$peak" ] && peak=$m
    done
    local mid=$(((REPEATS + 1) / 2))
    printf '%s %s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "${mid}p")" \
        "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p")" "$peak"
}

declare -A T C M
step() {  # name command...
    local name=$1 out
    out=$(measure "$@")
    read -r "T[$name]" "C[$name]" "M[$name]" <<<"$out"
    printf '  %-12s %8s s %8s s CPU %8s KiB   %s\n' "$name" "${T[$name]}" "${C[$name]}" "${M[$name]}" \
        "$(tail -n 1 "$WORK/$name.out")" >&2
}

echo "catalogue of $ROWS items with $OPTIONS options each, $REPEATS runs per step (median time, largest peak):" >&2
new_home
step py-write /usr/bin/python3 "$PY" write "$WORK/py.xlsx" "$ROWS" "$OPTIONS"
step wb-write "$WB" write "$WORK/wb.xlsx" "$ROWS" "$OPTIONS"
step import-new "$CLI" --home "$WORK/home" catalog import "$WORK/py.xlsx"
grep -q "\"stored\":$ROWS," "$WORK/import-new.out" || { echo "the import did not store every row" >&2; exit 1; }
step cli-export "$CLI" --home "$WORK/home" catalog export --type Indoor "$WORK/export.xlsx"
grep -q "\"exported\":$ROWS," "$WORK/cli-export.out" || { echo "the export did not write every row" >&2; exit 1; }
step import-again "$CLI" --home "$WORK/home" catalog import "$WORK/export.xlsx"
step wb-read "$WB" read "$WORK/export.xlsx"
step py-read /usr/bin/python3 "$PY" read "$WORK/export.xlsx"
options=$(sqlite3 "$WORK/home/DB/Torvane.db" "SELECT count(*) FROM OptionInfo")
[ "$options" -eq $((ROWS * OPTIONS)) ] || { echo "the catalogue holds $options options, not $((ROWS * OPTIONS))" >&2; exit 1; }

ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc -l)"; }
echo
echo "| step | wall time | CPU time | peak memory | beside openpyxl (CPU time, memory) |"
echo "|---|---|---|---|---|"
row() { printf '| %s | %s s | %s s | %s MiB | %s |\n' "$1" "${T[$2]}" "${C[$2]}" "$((M[$2] / 1024))" "$3"; }
row "openpyxl writes the workbook" py-write ""
row "Torvane's workbook layer writes it" wb-write "$(ratio "${C[wb-write]}" "${C[py-write]}") / $(ratio "${M[wb-write]}" "${M[py-write]}")"
row "torvane-cli catalog export (store + write)" cli-export "$(ratio "${C[cli-export]}" "${C[py-write]}") / $(ratio "${M[cli-export]}" "${M[py-write]}")"
row "openpyxl reads the exported workbook" py-read ""
row "Torvane's workbook layer reads it" wb-read "$(ratio "${C[wb-read]}" "${C[py-read]}") / $(ratio "${M[wb-read]}" "${M[py-read]}")"
row "torvane-cli catalog import, new catalogue" import-new "$(ratio "${C[import-new]}" "${C[py-read]}") / $(ratio "${M[import-new]}" "${M[py-read]}")"
row "torvane-cli catalog import, every item existing" import-again "$(ratio "${C[import-again]}" "${C[py-read]}") / $(ratio "${M[import-again]}" "${M[py-read]}")"
echo
echo "workbook sizes: openpyxl $(stat -c %s "$WORK/py.xlsx") B, Torvane $(stat -c %s "$WORK/export.xlsx") B"
