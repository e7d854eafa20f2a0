#!/usr/bin/env bash
# Shows that the fuzz targets' work counters find the cost of a slow pattern
# repeated: the 246-byte directory seed dir-alt-cycle, whose 50 slots
# alternate between two copies of a byte-pair block whose pair code is its
# own right half, is run through fuzz_directory twice:
#   - built with the decoder of OLD_REV (default: the last one that walked
#     such a cycle to the end of the block buffer, and reused only the
#     previous slot's decode), where the counter must fail the input;
#   - built from this tree (build-fuzz/, made by scripts/fuzz_smoke.sh or
#     here), where it must pass.
#   bash scripts/fuzz_counter_check.sh [OLD_REV]
# The old build goes to a fresh folder under /tmp and is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/checked_build.sh
old_rev=${1:-faf62a5}
jobs=${FUZZ_JOBS:-4}

build_directory_target() {
  local source=$1 build=$2
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$checked_compiler" \
    -DDAT2BMP_FUZZ=ON -DDAT2BMP_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$jobs" --target fuzz_directory fuzz_seeds >"$build/counter-check.log" 2>&1 ||
    { tail -20 "$build/counter-check.log"; echo "build in $build failed"; exit 1; }
}

# One run of the seed; prints the target's exit status and its work line.
run_seed() {
  local target=$1 seed=$2 status=0 log
  log=$("$target" -runs=1 "$seed" 2>&1) || status=$?
  echo "exit $status: $(grep -E 'work counter|largest work ratio' <<<"$log" | head -1)"
  return $status
}

old=$(mktemp -d /tmp/dat2bmp-counter-check.XXXXXX)
trap 'rm -rf "$old"' EXIT
git archive HEAD | tar -x -C "$old"
git show "$old_rev:decode/decode_block.cpp" >"$old/decode/decode_block.cpp"
# The old decoder counts what it writes, as the current one does.
sed -i -e 's|#include "decode/decode_block.h"|&\n#include "decode/work_counter.h"|' \
  -e '/result.produced = static_cast<std::int32_t>(c.op);/a\    count_decoded_bytes(c.op);' \
  "$old/decode/decode_block.cpp"
git show "$old_rev:layouts/block_memo.cpp" >"$old/layouts/block_memo.cpp" 2>/dev/null || true
git show "$old_rev:layouts/block_memo.h" >"$old/layouts/block_memo.h" 2>/dev/null || true
git show "$old_rev:layouts/chunk_walk.cpp" >"$old/layouts/chunk_walk.cpp"
sed -i -e 's|#include "driver/chunk_tables.h"|&\n#include "decode/work_counter.h"|' \
  -e 's|^BlockVisit visit_block(Walk& w, std::size_t at, Reuse reuse) {|&\n    count_walk_record();|' \
  -e 's|^Step hand_item(Walk& w, const BlockVisit& block, const ItemVisit& item) {|&\n    count_walk_record();|' \
  "$old/layouts/chunk_walk.cpp"
# The old memo has no spare buffers for the harness to fill.
sed -i '/memo_spare_bytes()/d' "$old/fuzz/fuzz_run_state.h"
build_directory_target "$old" "$old/build"
build_directory_target . build-fuzz
seed=build-fuzz/fuzz/seeds/directory/dir-alt-cycle

failed=0
echo "decoder and memo of $old_rev:"
if run_seed "$old/build/fuzz/fuzz_directory" "$seed"; then
  echo "  the counter let the input pass"; failed=1
fi
echo "this tree:"
run_seed build-fuzz/fuzz/fuzz_directory "$seed" || { echo "  the counter failed the input"; failed=1; }
[ "$failed" -eq 0 ] && echo "the counter fails the old decoder on dir-alt-cycle and passes this tree"
exit "$failed"
