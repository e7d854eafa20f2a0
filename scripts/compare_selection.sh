#!/usr/bin/env bash
# Times `--only DATA01A` against a full run on the disc-sized sample archive,
# side by side (alternately, into /dev/shm), beside reading the archive alone
# (cat > /dev/null), and prints the medians and their ratios.
#   bash scripts/compare_selection.sh [BUILD] [RUNS]
# With NO_GATE=1 the ratio is printed but not held to its aim (CI smoke runs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-11}
source "$here/scripts/timing.sh"
work=$(bench_folder selection)
trap 'rm -rf "$work"' EXIT
"$build/kit/dat2bmp-kit" sample "$work/sample" --disc >/dev/null
archive=$work/sample/DATA.DAT
full=() only=() reading=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/full" "$work/only"
  full+=("$(timed "$build/dat2bmp" -q -o "$work/full" "$archive" | cut -d' ' -f1)")
  only+=("$(timed "$build/dat2bmp" -q --only DATA01A -o "$work/only" "$archive" | cut -d' ' -f1)")
  reading+=("$(timed cat "$archive" | cut -d' ' -f1)")
done
# The one file is the full run's, byte for byte.
cmp "$work/only/DATA01A.BMP" "$work/full/DATA01A.BMP"
[ "$(ls "$work/only" | wc -l)" = 1 ]
full_median=$(printf '%s\n' "${full[@]}" | median)
only_median=$(printf '%s\n' "${only[@]}" | median)
read_median=$(printf '%s\n' "${reading[@]}" | median)
awk -v f="$full_median" -v o="$only_median" -v r="$read_median" -v n="$runs" 'BEGIN {
  printf "medians of %d runs: full run %.3f s, --only DATA01A %.3f s, cat of the archive %.3f s\n", n, f / 1e6, o / 1e6, r / 1e6
  printf "--only DATA01A / full run: %.2f (the aim: at most 0.5); --only DATA01A / cat: %.2f\n", o / f, o / r
  exit (o * 2 <= f || ENVIRON["NO_GATE"] == "1") ? 0 : 1
}'
