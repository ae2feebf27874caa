#!/usr/bin/env bash
# A short fuzz run of every libFuzzer target: builds them with clang into build-fuzz/ and runs each
# for the given number of inputs (default 30000) from a fixed seed, starting from its committed
# corpus, so that a run is repeatable. New inputs go to a scratch folder, never into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30000}
seed=${FUZZ_SEED:-1}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipping"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRANNICK_FUZZ=ON -DBRANNICK_BENCH=OFF -DBRANNICK_TEST_AREAS=fuzz >/dev/null
cmake --build build-fuzz -j2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in $(find build-fuzz/bin -type f -name 'fuzz_*' | sort); do
  name=${target##*/fuzz_}
  mkdir -p "$scratch/$name"
  echo "fuzz: $name, $runs inputs from seed $seed"
  if ! "$target" -runs="$runs" -seed="$seed" -max_total_time=120 -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$scratch/" "$scratch/$name" "tests/fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"
    tail -n 40 "$scratch/$name.log"
    status=1
  fi
done
exit $status
