#!/usr/bin/env bash
# How much of the tool's own code the fuzz corpus reaches: builds the fuzz
# targets once more with clang's source-based coverage (in build-coverage/),
# runs every input of each target's corpus (build-fuzz/corpus/TARGET, kept by
# scripts/fuzz_smoke.sh, and the seeds) once, merges the profiles and prints
# llvm-cov's report per source file of the tool (the kit, the tests, the fuzz
# targets and the benchmarks left out). Not part of the test suite.
#   bash scripts/fuzz_coverage.sh            report on the terminal
#   FUZZ_TARGETS="walk output" bash scripts/fuzz_coverage.sh
# The report is also kept as build-coverage/report.txt.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/checked_build.sh
ensure_packages cmake make g++ clang-14 libclang-rt-14-dev llvm-14 zlib1g-dev || exit 1

targets=${FUZZ_TARGETS:-decode_block split_picture plain_picture picture_set directory set_chain split_chain walk output options bmp_reader png_reader disc_image encode pack_sites}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

drop_stale_checked_build build-coverage DAT2BMP_FUZZ
coverage_flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B build-coverage -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$checked_compiler" \
  -DDAT2BMP_FUZZ=ON -DDAT2BMP_TESTS=OFF -DCMAKE_CXX_FLAGS="$coverage_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null &&
  cmake --build build-coverage -j"$jobs" >/dev/null || { echo "coverage build failed"; exit 1; }

rm -rf build-coverage/profiles && mkdir -p build-coverage/profiles
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0"
objects=()
for target in $targets; do
  binary="build-coverage/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "no fuzz target $target"; exit 1; }
  corpus=()
  for dir in "build-fuzz/corpus/$target" "build-coverage/fuzz/seeds/$target"; do
    [ -d "$dir" ] && corpus+=("$dir")
  done
  # -runs=0: every corpus input is run once, nothing new is tried.
  LLVM_PROFILE_FILE="build-coverage/profiles/$target-%p.profraw" "$binary" -runs=0 -timeout=10 \
    -rss_limit_mb=2560 -close_fd_mask=3 "${corpus[@]}" >"build-coverage/profiles/$target.log" 2>&1 ||
    { echo "$target: replay failed, see build-coverage/profiles/$target.log"; exit 1; }
  objects+=(-object "$binary")
done

llvm-profdata-14 merge -sparse build-coverage/profiles/*.profraw -o build-coverage/merged.profdata || exit 1
# The first -object is the main one; llvm-cov wants the rest after it. The
# folders are matched from the tree's root, which may itself be called fuzz.
root=$(pwd | sed 's/[][\.*^$+?(){}|]/\\&/g')
main_object=${objects[1]}
llvm-cov-14 report "$main_object" "${objects[@]:2}" -instr-profile=build-coverage/merged.profdata \
  -ignore-filename-regex="^/usr/|^$root/(kit|tests|fuzz|bench|build[^/]*)/" | tee build-coverage/report.txt
