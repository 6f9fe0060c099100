#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded, repeatable number of
# inputs (a fixed seed), from copies of the checked-in corpora: the test run's
# guard that the parsers of outside input still survive what the fuzzers
# throw at them. A longer hunt: see the README's "Fuzzing".
#
#   scripts/fuzz.sh [RUNS_SCALE]    (1 unless given: 50,000 images, 200,000 key inputs, 8,000 backup sets, 30,000 discs, 20,000 partition tables)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scale=${1:-1}

log=$repo/build/fuzz-build.log
mkdir -p "$repo/build"
if ! bash "$repo/scripts/build.sh" fuzz >"$log" 2>&1; then
  cat "$log" >&2
  echo "fuzz: the fuzz build failed (log: $log)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fat" "$work/keys" "$work/restore" "$work/iso" "$work/partitions"
cp "$repo"/tests/fuzz/fat_corpus/* "$work/fat/"
cp "$repo"/tests/fuzz/restore_corpus/* "$work/restore/"
cp "$repo"/tests/fuzz/iso_corpus/* "$work/iso/"
cp "$repo"/tests/fuzz/partition_corpus/* "$work/partitions/"

bin=$repo/build/fuzz/tests/fuzz
# Each target runs in a directory of its own (artefacts, crash inputs, go
# there, never into the tree), all of them at once: each is one process, and
# what each runs is fixed by its seed and count, not by the others.
run() {
  local name=$1
  shift
  mkdir -p "$work/run-$name"
  (cd "$work/run-$name" && "$bin/$name" -seed=1 -max_total_time=300 "$@" >"$work/$name.log" 2>&1)
}
names=(fuzz_fat fuzz_keys fuzz_restore fuzz_iso fuzz_partitions)
pids=()
run fuzz_fat -runs=$((50000 * scale)) -max_len=48000 "$work/fat" & pids+=($!)
run fuzz_keys -runs=$((200000 * scale)) -dict="$repo/tests/fuzz/keys.dict" -max_len=4096 "$work/keys" & pids+=($!)
run fuzz_restore -runs=$((8000 * scale)) -max_len=8192 "$work/restore" & pids+=($!)
run fuzz_iso -runs=$((30000 * scale)) -max_len=32768 "$work/iso" & pids+=($!)
run fuzz_partitions -runs=$((20000 * scale)) -max_len=4096 "$work/partitions" & pids+=($!)
# The verdicts in a fixed order, whichever ended first.
status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $name: $(tail -n 1 "$work/$name.log")"
  else
    tail -n 40 "$work/$name.log" >&2
    echo "fuzz: $name found a fault (the input is in its log above)" >&2
    status=1
  fi
done
exit "$status"
