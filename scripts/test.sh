#!/usr/bin/env bash
# Sets the machine up, builds the test tree and runs every test.
# Needs no terminal and no standard input (CI runs it so).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh" test

status=0
# The fuzz targets, a bounded run with a fixed seed, before the tests so that
# ctest's summary closes the output.
bash "$repo/scripts/fuzz.sh" || status=$?
ctest --test-dir "$repo/build/test" --output-on-failure -j"$(nproc)" </dev/null || status=$?
exit "$status"
