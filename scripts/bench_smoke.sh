#!/usr/bin/env bash
# CI: every benchmark once, briefly, and one comparison run with the floor,
# so that they keep building and working (no gate on the numbers; the
# comparison still checks every bitmap against the kit's expectation).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake g++ make libbenchmark-dev time zlib1g-dev
build=build-bench
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDAT2BMP_BENCH=ON -DDAT2BMP_STATIC=ON -DDAT2BMP_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
"$build/bench/dat2bmp_bench" --benchmark_min_time=0.000001
bash scripts/compare_floor.sh "$build" 1
# The kinds that write gigabytes (split-halves, random-narrow) are left to the full benchmark.
bash scripts/compare_hostile.sh "$build" 1 empty-sub-blocks zeros nested cycle-alternating cycle-distinct \
  lzss-distance-2 deep-sub-blocks
NO_GATE=1 bash scripts/compare_selection.sh "$build" 1
