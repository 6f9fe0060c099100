#!/usr/bin/env bash
# Configures and builds one of the build trees:
#   release  build/release  optimised, the programs only
#   test     build/test     Debug with AddressSanitizer and UBSan, programs and tests
#   bench    build/bench    optimised, the programs and the benchmarks
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kind=${1:-}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF) ;;
  test)    flags=(-DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_TESTS=ON) ;;
  bench)   flags=(-DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF -DQX_BENCH=ON) ;;
  *) echo "usage: $0 release|test|bench" >&2; exit 2 ;;
esac

dir="$repo/build/$kind"
cmake -S "$repo" -B "$dir" "${flags[@]}"
cmake --build "$dir" -j"$(nproc)"
