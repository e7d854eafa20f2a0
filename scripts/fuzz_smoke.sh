#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, in build-fuzz/) and runs each one for
# a bounded time; fails when any target finds a crash, a leak, a slow input
# (more than 2 s), an input whose work passes its target's multiple of its
# bytes in and out (the work counters, fuzz/fuzz_run_state.h), or a sanitizer
# report. Ends with one line per target: executions, coverage, the slowest
# input, the largest work ratio seen.
#   bash scripts/fuzz_smoke.sh
# Settings (environment):
#   FUZZ_SECONDS=30       seconds per target
#   FUZZ_TARGETS="..."    which targets (default: all): decode_block split_picture
#                         plain_picture picture_set directory set_chain split_chain walk
#                         output options bmp_reader png_reader disc_image encode pack_sites chd
#                         lzma flac
#   FUZZ_JOBS=N           targets run side by side (default: the number of cores)
#   FUZZ_TIMING=1         afterwards, run every corpus input once more and give the
#                         slowest one's time in ms (libFuzzer's own figure is in whole seconds)
# Each target's corpus is kept in build-fuzz/corpus/TARGET, so a later run goes
# on from what an earlier one found; inputs that fail are saved as
# build-fuzz/artifacts/TARGET-crash-... and logs in build-fuzz/logs/.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/checked_build.sh
ensure_packages cmake make g++ clang-14 libclang-rt-14-dev zlib1g-dev mame-tools pkg-config liblzma-dev libflac-dev || exit 1

seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-decode_block split_picture plain_picture picture_set directory set_chain split_chain walk output options bmp_reader png_reader disc_image encode pack_sites chd lzma flac}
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
  # Work is linear in the bytes read and written: every input up to one
  # chunk's length (409,600 bytes) finishes within a second under the
  # sanitizers, so one that takes 2 s is a finding.
  local limits=(-max_len=409600)
  case "$target" in
    # The encoders' cost grows with the input: small inputs, many of them.
    encode) limits=(-max_len=2048) ;;
    # Disc image inputs may grow past the 64 KiB read first to tell an image.
    disc_image) limits=(-max_len=131072) ;;
    # Two chunks at their table lengths, and the entries' headers.
    walk) limits=(-max_len=819211) ;;
    options) limits=(-max_len=4096) ;;
  esac
  # -close_fd_mask=3: the walk's count-down and the damage lines would flood
  # the log; libFuzzer and the sanitizers keep writing their reports.
  rm -f "build-fuzz/logs/$target.work"
  DAT2BMP_FUZZ_WORK_FILE="build-fuzz/logs/$target.work" \
    "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2560 "${limits[@]}" \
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

# The slowest input of a target's corpus, in ms, run once each.
slowest_corpus_input() {
  find "build-fuzz/corpus/$1" "build-fuzz/fuzz/seeds/$1" -type f -print0 |
    xargs -0 -r "build-fuzz/fuzz/fuzz_$1" -timeout=2 -rss_limit_mb=2560 -close_fd_mask=3 2>&1 |
    sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p' | sort -n | tail -1
}

failed=0
for target in $targets; do
  log="build-fuzz/logs/$target.log"
  status=$(cat "build-fuzz/logs/$target.status")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log")
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$log"; then
    failed=$((failed + 1))
    echo "$target: FAILED (status $status), see $log"
    grep -E 'ERROR:|runtime error:|SUMMARY:|Test unit written' "$log" | head -5
  else
    timing=""
    [ "${FUZZ_TIMING:-0}" = 1 ] && timing=", slowest corpus input $(slowest_corpus_input "$target") ms"
    # Targets whose code the counters do not reach write no ratio.
    work=""
    [ -s "build-fuzz/logs/$target.work" ] && work=", $(cat "build-fuzz/logs/$target.work")"
    echo "$target: ${execs:-?} executions in ${seconds} s, cov ${cov:-?}, ft ${ft:-?}, slowest input ${slowest:-?} s$timing$work"
  fi
done
[ "$failed" -eq 0 ]
