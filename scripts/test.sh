#!/usr/bin/env bash
# Sets the machine up, builds the test tree and runs every test.
# Needs no terminal and no standard input (CI runs it so).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh" test

status=0
ctest --test-dir "$repo/build/test" --output-on-failure -j"$(nproc)" </dev/null || status=$?
exit "$status"
