#!/usr/bin/env bash
# dat2bmp against the I/O floor on the disc-sized archive.
#   bash scripts/compare_floor.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench) holds dat2bmp, kit/dat2bmp-kit and
# bench/dat2bmp-floor. Both programs write into one folder in /dev/shm (tmpfs,
# so disk write-back does not hide the cost), RUNS times each (default 11),
# alternately. Checks first that every bitmap dat2bmp writes equals the kit's
# expectation, then prints both medians of wall time, the median ratio
# dat2bmp / floor (and the same for processor time), and the peak resident
# memory of a whole run of each.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(realpath "${1:-build-bench}")
runs=${2:-11}
shm=/dev/shm
[ -d "$shm" ] || shm=${TMPDIR:-/tmp}
work=$shm/dat2bmp-bench/compare
tool=$build/dat2bmp
floor=$build/bench/dat2bmp-floor
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$floor" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build with -DDAT2BMP_BENCH=ON first"; exit 1; }
done

rm -rf "$work"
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

source "$repo/scripts/timing.sh"

tool_wall=() tool_cpu=() floor_wall=() floor_cpu=()
"$floor" "$archive" "$inventory" "$work/out" # warm both once
for ((i = 0; i < runs; i++)); do
  read -r wall cpu < <(timed "$work/out/dat2bmp" "$archive")
  tool_wall+=("$wall") tool_cpu+=("$cpu")
  read -r wall cpu < <(timed "$floor" "$archive" "$inventory" "$work/out")
  floor_wall+=("$wall") floor_cpu+=("$cpu")
done
ms() { printf '%s\n' "$@" | awk '{printf "%.1f ", $1 / 1000}'; }
echo "dat2bmp wall (ms): $(ms "${tool_wall[@]}")"
echo "floor wall (ms):   $(ms "${floor_wall[@]}")"
report() {
  awk -v what="$1" -v t="$2" -v f="$3" -v n="$runs" \
    'BEGIN {printf "median of %d runs, %s: dat2bmp %.1f ms, floor %.1f ms, ratio dat2bmp/floor %.2f\n", n, what, t / 1000, f / 1000, t / f}'
}
report "wall time" "$(printf '%s\n' "${tool_wall[@]}" | median)" "$(printf '%s\n' "${floor_wall[@]}" | median)"
# Processor time is less disturbed by other work on a shared machine.
report "processor time (user + system)" "$(printf '%s\n' "${tool_cpu[@]}" | median)" "$(printf '%s\n' "${floor_cpu[@]}" | median)"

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
