#!/usr/bin/env bash
# Builds the benchmarks (build/bench, Release) and runs them, ours against the
# other tools side by side:
#   bench_exec    qxexec from its start to the confirmation prompt of a Copy
#                 with sub-directories against du -s, with peak memory
#   bench_xcopy   XCOPY /S between two hard-disk drives against cp -r, with
#                 peak memory; COMMAND.COM /C XCOPY of one file against cp
#   bench_startup qxmenu from start to its first prompt against find -type d
#   bench_search  the size check in this process against du -s, and the
#                 terminal's bytes during it
#   bench_image   XCOPY of 300 small files onto a 1.44M image against mcopy -s
#   bench_diskcopy DISKCOPY of a 1.44M image against dd conv=fsync, FORMAT of
#                 one against mkfs.fat -C
# and, in the first pass only, what has no other tool beside it:
#   bench_console bytes the terminal console writes for the form and one cell
#   bench_picker  a key in the directory picker to the next page shown
#   bench_fat     the FAT image engine filling and reading a diskette in memory
#   bench_find    find first/next over one directory of 1,000 to 10,000 entries
# The comparisons run twice: on every core, then pinned to two (taskset -c
# 0,1). Every comparison is a row of the table printed at the end (and kept
# in build/bench/summary.md): the medians of both sides, their ratio, the goal.
# The sizes are set by environment variables (defaults in brackets):
#   QX_BENCH_SOURCE_DIRS [1600]   QX_BENCH_SOURCE_FILES [12000]  source-shaped tree
#   QX_BENCH_SMALL_FILES [100000] QX_BENCH_DIRS [1000]           small files
#   QX_BENCH_FILES [100000]       small files of bench_search
#   QX_BENCH_LARGE_FILES [4]      QX_BENCH_LARGE_MB [1024] (in all)
#   QX_BENCH_HUGE_FILES [300000]  the second memory tree (0: none)
#   QX_BENCH_MENU_DIRS [1000]     QX_BENCH_MENU_FILES [100000]   qxmenu's large drive
#   QX_BENCH_ROUNDS [each program's own]  QX_BENCH_LARGE_ROUNDS [3]
#   QX_BENCH_ONE_KB [64]          QX_BENCH_ONE_ROUNDS [21]       the one-file copy
#   QX_BENCH_PINNED [1]           0: no pass pinned to two cores; only: that pass alone
#   QX_BENCH_TMP [$TMPDIR or /tmp]
#   QX_BENCH_FIND_MAX [10000]     largest directory of the find benchmark
# Extra arguments go to bench_find (Google Benchmark flags).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$repo/scripts/setup.sh"
mkdir -p "$repo/build"
log=$repo/build/bench-build.log
if ! bash "$repo/scripts/build.sh" bench >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: the build failed (log: $log)" >&2
  exit 1
fi
bin=$repo/build/bench/bench

summary=$(mktemp "${TMPDIR:-/tmp}/qxbench-summary-XXXXXX")
trap 'rm -f "$summary"' EXIT
export QX_BENCH_SUMMARY=$summary

status=0
# One pass of the comparisons; $@ is what runs each program (taskset, or nothing).
compare() {
  echo "== qxexec from start to its confirmation prompt against du -s"
  "$@" "$bin/bench_exec" </dev/null || status=$?
  echo
  echo "== XCOPY /S against cp -r; COMMAND.COM /C XCOPY of one file against cp"
  "$@" "$bin/bench_xcopy" </dev/null || status=$?
  echo
  echo "== qxmenu from start to its first prompt against find -type d"
  "$@" "$bin/bench_startup" </dev/null || status=$?
  echo
  echo "== the size check in process against du -s"
  "$@" "$bin/bench_search" </dev/null || status=$?
  echo
  echo "== XCOPY onto a 1.44M image against mcopy -s"
  "$@" "$bin/bench_image" </dev/null || status=$?
  echo
  echo "== DISKCOPY against dd, FORMAT against mkfs.fat"
  "$@" "$bin/bench_diskcopy" </dev/null || status=$?
  echo
}

pinned=${QX_BENCH_PINNED:-1}
if [ "$pinned" != only ]; then
  echo "#### pass 1: all $(nproc) cores"
  QX_BENCH_PASS="all cores" compare env
  echo "== terminal console: bytes for the form and for one cell"
  "$bin/bench_console" </dev/null || status=$?
  echo
  echo "== the directory picker: a key to the next page"
  "$bin/bench_picker" </dev/null || status=$?
  echo
  echo "== FAT images: filling a diskette, reading it back"
  "$bin/bench_fat" </dev/null || status=$?
  echo
  echo "== find first / find next"
  "$bin/bench_find" "$@" </dev/null || status=$?
  echo
fi

if [ "$pinned" != 0 ]; then
  if [ "$(nproc)" -ge 2 ] && taskset -c 0,1 true 2>/dev/null; then
    echo "#### pass 2: pinned to cores 0 and 1"
    QX_BENCH_PASS="cores 0,1" compare taskset -c 0,1
  else
    echo "#### pass 2 left out: cores 0 and 1 cannot be had here"
  fi
fi

table=$repo/build/bench/summary.md
{
  echo "| pass | work | ours | peer | ratio ours/peer | goal |"
  echo "|---|---|---|---|---|---|"
  awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }' "$summary"
} >"$table"
echo "== summary (medians; also in $table)"
cat "$table"
exit "$status"
