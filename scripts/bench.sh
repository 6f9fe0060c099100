#!/usr/bin/env bash
# Builds the benchmarks (build/bench, Release) and runs them:
#   bench_xcopy  XCOPY /S between two hard-disk drives against cp -r
#   bench_startup qxmenu from start to the prompt on 190 directories, against find
#   bench_console bytes the terminal console writes for the form and one cell
#   bench_picker  a key in the directory picker to the next page shown
#   bench_search  the size check of a large tree against du -s
#   bench_find   find first/next over one directory of 1,000 to 10,000 entries
#   bench_fat    the FAT image engine filling and reading a diskette in memory
#   bench_image  XCOPY of small files onto a 1.44M image against mcopy
# The sizes are set by environment variables (defaults in brackets):
#   QX_BENCH_SMALL_FILES [10000]  QX_BENCH_DIRS [100]
#   QX_BENCH_LARGE_FILES [3]      QX_BENCH_LARGE_MB [300] (in all)
#   QX_BENCH_ROUNDS [7]           QX_BENCH_TMP [$TMPDIR or /tmp]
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

status=0
echo "== XCOPY /S against cp -r"
"$repo/build/bench/bench/bench_xcopy" </dev/null || status=$?
echo
echo "== qxmenu from start to the prompt against find"
"$repo/build/bench/bench/bench_startup" </dev/null || status=$?
echo
echo "== terminal console: bytes for the form and for one cell"
"$repo/build/bench/bench/bench_console" </dev/null || status=$?
echo
echo "== the directory picker: a key to the next page"
"$repo/build/bench/bench/bench_picker" </dev/null || status=$?
echo
echo "== the size check of 100,000 files against du -s"
"$repo/build/bench/bench/bench_search" </dev/null || status=$?
echo
echo "== FAT images: filling a diskette, reading it back"
"$repo/build/bench/bench/bench_fat" </dev/null || status=$?
echo
echo "== XCOPY onto a 1.44M image against mcopy"
"$repo/build/bench/bench/bench_image" </dev/null || status=$?
echo
echo "== find first / find next"
"$repo/build/bench/bench/bench_find" "$@" </dev/null || status=$?
exit "$status"
