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
source "$repo/scripts/timing.sh"
work=$(bench_folder image)
trap 'rm -rf "$work"' EXIT
tool=$build/dat2bmp
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build first"; exit 1; }
done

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

source "$repo/scripts/image_comparison.sh"
check_image_bitmaps "$work/disc.iso" ISO
echo "disc archive in an ISO image by $made_by: $image_pictures pictures, all equal to the kit's expectation"
time_against_plain "$work/disc.iso" "ISO image" image
rm -rf "$work"
