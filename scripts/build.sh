#!/usr/bin/env bash
# Configures and builds one of the build trees:
#   release  build/release  optimised, the programs only
#   test     build/test     Debug with AddressSanitizer and UBSan, programs and tests
#   bench    build/bench    optimised, the programs and the benchmarks
#   fuzz     build/fuzz     clang, optimised with the sanitizers, the fuzz targets only
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kind=${1:-}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF) ;;
  test)    flags=(-DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_TESTS=ON) ;;
  bench)   flags=(-DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF -DQX_BENCH=ON) ;;
  fuzz)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQX_TESTS=OFF -DQX_FUZZ=ON) ;;
  *) echo "usage: $0 release|test|bench|fuzz" >&2; exit 2 ;;
esac

[ "$kind" = fuzz ] && bash "$repo/scripts/setup.sh" fuzz
dir="$repo/build/$kind"
targets=()
[ "$kind" = fuzz ] && targets=(--target fuzz_keys fuzz_fat fuzz_restore fuzz_iso fuzz_partitions)
cmake -S "$repo" -B "$dir" "${flags[@]}"
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
