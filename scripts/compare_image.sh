#!/usr/bin/env bash
# dat2bmp on the disc-sized archive read from an ISO 9660 image against the
# same archive as a plain file.
#   bash scripts/compare_image.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench) holds dat2bmp and kit/dat2bmp-kit. The ISO
# is made by xorriso when it is installed, else by the kit. Both runs write
# into one folder in /dev/shm (tmpfs), RUNS times each (default 11), alternately.
# Checks first that the bitmaps from the image equal the kit's expectation,
# then prints the medians of wall and processor time and their ratios
# image / plain file; the aim is a ratio of at most 1.10.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
runs=${2:-11}
shm=/dev/shm
[ -d "$shm" ] || shm=${TMPDIR:-/tmp}
work=$shm/dat2bmp-bench/image
tool=$build/dat2bmp
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build first"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/out" "$work/root"
"$kit" sample "$work/archive" --disc
archive=$work/archive/DATA.DAT
cp "$archive" "$work/root/DATA.DAT"
if command -v xorriso >/dev/null 2>&1; then
  xorriso -as mkisofs -quiet -o "$work/disc.iso" "$work/root" 2>/dev/null
  made_by=xorriso
else
  "$kit" iso "$archive" "$work/disc.iso"
  made_by="the kit"
fi
rm -rf "$work/root"
cp "$tool" "$work/out/dat2bmp"
# The pictures land in the working folder (Linux) or beside the program
# (Windows): here both are the same folder.
cd "$work/out"

pictures=$(($(wc -l <"$work/archive/expected/inventory.tsv") - 1))
"$work/out/dat2bmp" "$work/disc.iso" >/dev/null
differ=0
for expected in "$work/archive/expected"/DATA*.BMP; do
  cmp -s "$expected" "$work/out/${expected##*/}" || differ=$((differ + 1))
done
written=$(find "$work/out" -name 'DATA*.BMP' | wc -l)
if [ "$differ" -ne 0 ] || [ "$written" -ne "$pictures" ]; then
  echo "FAIL: from the ISO, $written bitmaps written, $differ of $pictures differ from the kit's expectation"
  exit 1
fi
echo "disc archive in an ISO image by $made_by: $pictures pictures, all equal to the kit's expectation"

source "$repo/scripts/timing.sh"

plain_wall=() plain_cpu=() image_wall=() image_cpu=()
"$work/out/dat2bmp" "$archive" >/dev/null  # warm both once
for ((i = 0; i < runs; i++)); do
  read -r wall cpu < <(timed "$work/out/dat2bmp" "$archive")
  plain_wall+=("$wall") plain_cpu+=("$cpu")
  read -r wall cpu < <(timed "$work/out/dat2bmp" "$work/disc.iso")
  image_wall+=("$wall") image_cpu+=("$cpu")
done
report() {
  awk -v what="$1" -v p="$2" -v i="$3" -v n="$runs" \
    'BEGIN {printf "median of %d runs, %s: plain file %.1f ms, ISO image %.1f ms, ratio image/plain %.3f\n", n, what, p / 1000, i / 1000, i / p}'
}
report "wall time" "$(printf '%s\n' "${plain_wall[@]}" | median)" "$(printf '%s\n' "${image_wall[@]}" | median)"
report "processor time (user + system)" "$(printf '%s\n' "${plain_cpu[@]}" | median)" "$(printf '%s\n' "${image_cpu[@]}" | median)"
rm -rf "$work"
