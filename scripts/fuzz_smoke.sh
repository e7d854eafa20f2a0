#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, in build-fuzz/) and runs each one for
# a bounded time; fails when any target finds a crash, a leak, a hang or a
# sanitizer report. Ends with one line per target: executions, coverage.
#   bash scripts/fuzz_smoke.sh
# Settings (environment):
#   FUZZ_SECONDS=30       seconds per target
#   FUZZ_TARGETS="..."    which targets (default: all): decode_block split_picture
#                         plain_picture picture_set directory set_chain split_chain walk
#                         bmp_reader png_reader disc_image encode pack_sites
#   FUZZ_JOBS=N           targets run side by side (default: the number of cores)
# Each target's corpus is kept in build-fuzz/corpus/TARGET, so a later run goes
# on from what an earlier one found; inputs that fail are saved as
# build-fuzz/artifacts/TARGET-crash-... and logs in build-fuzz/logs/.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/checked_build.sh
ensure_packages cmake make g++ clang-14 libclang-rt-14-dev zlib1g-dev || exit 1

seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-decode_block split_picture plain_picture picture_set directory set_chain split_chain walk bmp_reader png_reader disc_image encode pack_sites}
max_jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

drop_stale_checked_build build-fuzz DAT2BMP_FUZZ
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$checked_compiler" \
  -DDAT2BMP_FUZZ=ON -DDAT2BMP_TESTS=OFF >/dev/null &&
  cmake --build build-fuzz -j"$max_jobs" >/dev/null &&
  grep -q '^DAT2BMP_FUZZ:BOOL=ON$' build-fuzz/CMakeCache.txt || { echo "fuzz build failed"; exit 1; }

mkdir -p build-fuzz/logs build-fuzz/artifacts
# Leaks are reported by libFuzzer itself; every other report stops the target.
export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_target() {
  local target=$1
  mkdir -p "build-fuzz/corpus/$target"
  # The image and picture file readers read at most what their input holds:
  # 2 s is a hang.
  local hang=25
  case "$target" in disc_image | bmp_reader | png_reader) hang=2 ;; esac
  # The encoders' cost grows with the input: small inputs, many of them.
  local limits=()
  # Disc image inputs may grow past the 64 KiB read first to tell an image.
  case "$target" in encode) limits=(-max_len=2048) ;; disc_image) limits=(-max_len=131072) ;; esac
  # -close_fd_mask=3: the walk's count-down and the damage lines would flood
  # the log; libFuzzer and the sanitizers keep writing their reports.
  "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$hang" -rss_limit_mb=2560 "${limits[@]}" \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
    "build-fuzz/corpus/$target" "build-fuzz/fuzz/seeds/$target" >"build-fuzz/logs/$target.log" 2>&1
  echo $? >"build-fuzz/logs/$target.status"
}

for target in $targets; do
  [ -x "build-fuzz/fuzz/fuzz_$target" ] || { echo "no fuzz target $target"; exit 1; }
  while [ "$(jobs -rp | wc -l)" -ge "$max_jobs" ]; do wait -n; done
  run_target "$target" &
done
wait

failed=0
for target in $targets; do
  log="build-fuzz/logs/$target.log"
  status=$(cat "build-fuzz/logs/$target.status")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$log"; then
    failed=$((failed + 1))
    echo "$target: FAILED (status $status), see $log"
    grep -E 'ERROR:|runtime error:|SUMMARY:|Test unit written' "$log" | head -5
  else
    echo "$target: ${execs:-?} executions in ${seconds} s, cov ${cov:-?}, ft ${ft:-?}"
  fi
done
[ "$failed" -eq 0 ]
