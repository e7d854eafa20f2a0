#!/usr/bin/env bash
# dat2bmp against the I/O floors on the disc-sized archive.
#   bash scripts/compare_floor.sh [BUILD_DIR] [RUNS] [TOOL]
# BUILD_DIR (default build-bench) holds dat2bmp, kit/dat2bmp-kit and
# bench/dat2bmp-floor; TOOL (default BUILD_DIR/dat2bmp) is the program
# measured, so that an older build can be set against the same floors. Two
# floors: the plain one (each file opened by its path and written) and the
# safe one (each file written under a temporary name and renamed, through a
# folder handle: what output that appears whole or not at all cannot avoid).
# All write into one folder in /dev/shm (tmpfs, so disk write-back does not
# hide the cost), RUNS times each (default 11), in turn. Checks first that
# every bitmap the tool writes equals the kit's expectation, then prints the
# medians of wall time, the median ratios tool / floor (and the same for
# processor time), and the peak resident memory of a whole run of each.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(realpath "${1:-build-bench}")
runs=${2:-11}
source "$repo/scripts/timing.sh"
work=$(bench_folder compare)
trap 'rm -rf "$work"' EXIT
tool=$(realpath "${3:-$build/dat2bmp}")
floor=$build/bench/dat2bmp-floor
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$floor" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build with -DDAT2BMP_BENCH=ON first"; exit 1; }
done

mkdir -p "$work/out"
"$kit" sample "$work/archive" --disc
archive=$work/archive/DATA.DAT
inventory=$work/archive/expected/inventory.tsv
cp "$tool" "$work/out/dat2bmp"
cd "$work/out"  # the tool writes its pictures into the working folder
pictures=$(($(wc -l <"$inventory") - 1))
bitmap_bytes=$(cd "$work/archive/expected" && cat DATA*.BMP | wc -c)

# The tool's bitmaps, byte for byte, and nothing more of them.
"$work/out/dat2bmp" "$archive" >/dev/null
written=$(find "$work/out" -name 'DATA*.BMP' | wc -l)
if [ "$written" -ne "$pictures" ]; then
  echo "FAIL: dat2bmp wrote $written bitmaps, the kit expects $pictures"
  exit 1
fi
differ=0
for expected in "$work/archive/expected"/DATA*.BMP; do
  cmp -s "$expected" "$work/out/${expected##*/}" || { echo "differs: ${expected##*/}"; differ=$((differ + 1)); }
done
if [ "$differ" -ne 0 ]; then
  echo "FAIL: $differ of $pictures bitmaps differ from the kit's expectation"
  exit 1
fi
echo "disc archive: $pictures pictures, $bitmap_bytes bytes of bitmaps, all equal to the kit's expectation"

tool_wall=() tool_cpu=() floor_wall=() floor_cpu=() safe_wall=() safe_cpu=()
"$floor" "$archive" "$inventory" "$work/out" # warm every program once
"$floor" --safe "$archive" "$inventory" "$work/out"
for ((i = 0; i < runs; i++)); do
  read -r wall cpu < <(timed "$work/out/dat2bmp" "$archive")
  tool_wall+=("$wall") tool_cpu+=("$cpu")
  read -r wall cpu < <(timed "$floor" "$archive" "$inventory" "$work/out")
  floor_wall+=("$wall") floor_cpu+=("$cpu")
  read -r wall cpu < <(timed "$floor" --safe "$archive" "$inventory" "$work/out")
  safe_wall+=("$wall") safe_cpu+=("$cpu")
done
ms() { printf '%s\n' "$@" | awk '{printf "%.1f ", $1 / 1000}'; }
echo "dat2bmp wall (ms):    $(ms "${tool_wall[@]}")"
echo "floor wall (ms):      $(ms "${floor_wall[@]}")"
echo "safe floor wall (ms): $(ms "${safe_wall[@]}")"
report() {
  awk -v what="$1" -v t="$2" -v f="$3" -v s="$4" -v n="$runs" \
    'BEGIN {printf "median of %d runs, %s: dat2bmp %.1f ms, floor %.1f ms, safe floor %.1f ms, ratio dat2bmp/floor %.2f, dat2bmp/safe floor %.2f\n", n, what, t / 1000, f / 1000, s / 1000, t / f, t / s}'
}
median_of() { printf '%s\n' "$@" | median; }
report "wall time" "$(median_of "${tool_wall[@]}")" "$(median_of "${floor_wall[@]}")" "$(median_of "${safe_wall[@]}")"
# Processor time is less disturbed by other work on a shared machine.
report "processor time (user + system)" "$(median_of "${tool_cpu[@]}")" "$(median_of "${floor_cpu[@]}")" \
  "$(median_of "${safe_cpu[@]}")"

peak_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
if [ -x /usr/bin/time ]; then
  tool_rss=$(peak_kib "$work/out/dat2bmp" "$archive")
  floor_rss=$(peak_kib "$floor" "$archive" "$inventory" "$work/out")
  echo "peak resident memory: dat2bmp $tool_rss KiB ($(awk -v k="$tool_rss" 'BEGIN {printf "%.2f", k / 1024}') MiB), floor $floor_rss KiB"
else
  echo "peak resident memory: /usr/bin/time not installed"
fi
