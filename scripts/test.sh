#!/usr/bin/env bash
# Sets the machine up, builds the test tree and runs every test.
# Needs no terminal and no standard input (CI runs it so).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$repo/scripts/setup.sh"

status=0
# The fuzz targets (their own build, then a bounded run of each with a fixed
# seed) go on beside the test tree's build; their verdicts come before the
# tests, which run alone (some wait on a terminal's timing), so that ctest's
# summary closes the output.
mkdir -p "$repo/build"
fuzz_log=$repo/build/fuzz-run.log
bash "$repo/scripts/fuzz.sh" >"$fuzz_log" 2>&1 </dev/null &
fuzz_pid=$!
if ! bash "$repo/scripts/build.sh" test; then
  kill "$fuzz_pid" 2>/dev/null || true
  wait "$fuzz_pid" 2>/dev/null || true
  exit 1
fi
wait "$fuzz_pid" || status=$?
cat "$fuzz_log"
ctest --test-dir "$repo/build/test" --output-on-failure -j"$(nproc)" </dev/null || status=$?
exit "$status"
