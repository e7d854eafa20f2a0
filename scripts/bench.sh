#!/usr/bin/env bash
# The full benchmark: Google Benchmark on the disc-sized archive (decoder
# beside the reference ring decoder and the decoder of commit c933c71,
# re-encoding every block, bitmap writer, whole walk), then dat2bmp against
# the I/O floor, the archive read from an ISO image against the plain file,
# and the archives made to be slow beside the intact one.
#   bash scripts/bench.sh [RUNS]        RUNS: runs of each in the comparison (11)
# Extra options for the benchmark program: BENCH_ARGS="--benchmark_filter=lzss".
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake g++ make libbenchmark-dev time zlib1g-dev xorriso
runs=${1:-11}
build=build-bench
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDAT2BMP_BENCH=ON -DDAT2BMP_STATIC=ON -DDAT2BMP_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

csv=$(mktemp)
encode_csv=$(mktemp)
trap 'rm -f "$csv" "$encode_csv"' EXIT
# The encoders' benchmarks carry counters of their own, which one CSV table
# cannot hold beside the others': they run apart.
# shellcheck disable=SC2086
"$build/bench/dat2bmp_bench" --benchmark_filter=-BM_encode_ --benchmark_out="$csv" --benchmark_out_format=csv ${BENCH_ARGS:-}
# shellcheck disable=SC2086
"$build/bench/dat2bmp_bench" --benchmark_filter=BM_encode_ --benchmark_out="$encode_csv" --benchmark_out_format=csv ${BENCH_ARGS:-}
# Throughput ratios of this one run: the tool's decoder over the reference.
awk -F, '
  /^"BM_/ { gsub(/"/, "", $1); rate[$1] = $6 }
  END {
    if (rate["BM_reference_lzss"] > 0)
      printf "decode_block / reference, LZSS: %.2f\n", rate["BM_decode_block_lzss"] / rate["BM_reference_lzss"]
    if (rate["BM_reference_byte_pair"] > 0)
      printf "decode_block / reference, byte-pair: %.2f\n", rate["BM_decode_block_byte_pair"] / rate["BM_reference_byte_pair"]
    if (rate["BM_old_decoder_lzss"] > 0)
      printf "decode_block / old decoder (c933c71), LZSS: %.2f\n", rate["BM_decode_block_lzss"] / rate["BM_old_decoder_lzss"]
    if (rate["BM_old_decoder_byte_pair"] > 0)
      printf "decode_block / old decoder (c933c71), byte-pair: %.2f\n", rate["BM_decode_block_byte_pair"] / rate["BM_old_decoder_byte_pair"]
    split("deep-sub-blocks lzss-distance-2 cycle", hostile, " ")
    for (k = 0; k < 3; k++)
      if (rate["BM_reference_hostile/" k] > 0)
        printf "decode_block / reference, %s block: %.2f\n", hostile[k + 1], rate["BM_decode_block_hostile/" k] / rate["BM_reference_hostile/" k]
  }' "$csv"
# Re-encoding every block of the disc archive, as --pack would (the exact
# sizes are printed by the benchmark itself, above).
awk -F, '
  /^name,/ { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); column[$i] = i } }
  /^"BM_encode_/ {
    gsub(/"/, "", $1); sub(/\/.*/, "", $1)
    printf "%s: %.0f ms, coded size / original blocks: %.4f\n", $1, $column["real_time"], $column["coded/original"]
  }' "$encode_csv"
echo
bash scripts/compare_floor.sh "$build" "$runs"
echo
bash scripts/compare_image.sh "$build" "$runs"
echo
bash scripts/compare_hostile.sh "$build" 5
