#!/usr/bin/env bash
# dat2bmp on the disc-sized archive read from a CHD that chdman made with its
# default codecs, against the same archive as a plain file.
#   bash scripts/compare_chd.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench) holds dat2bmp and kit/dat2bmp-kit. The kit
# frames the archive as a raw Mode 1 disc and chdman (mame-tools) compresses
# it. Both runs write into one folder in /dev/shm (tmpfs), RUNS times each
# (default 11), alternately. Checks first that the bitmaps from the CHD equal
# the kit's expectation, then prints the medians of wall and processor time
# and their ratios CHD / plain file; the aim is a ratio of at most 3.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/packages.sh
ensure_packages mame-tools || exit 1
build=${1:-build-bench}
runs=${2:-11}
source "$repo/scripts/timing.sh"
work=$(bench_folder chd)
trap 'rm -rf "$work"' EXIT
tool=$build/dat2bmp
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build first"; exit 1; }
done

mkdir -p "$work/out" "$work/disc"
"$kit" sample "$work/archive" --disc
archive=$work/archive/DATA.DAT
"$kit" iso "$archive" "$work/disc.iso"
"$kit" disc "$work/disc.iso" "$work/disc" game
rm "$work/disc.iso"
chdman createcd -i "$work/disc/game.cue" -o "$work/game.chd" >/dev/null 2>&1
rm -rf "$work/disc"
codecs=$(chdman info -v -i "$work/game.chd" | awk '/^ *[0-9,]+ +[0-9.]+%/ {$1 = $1; printf "%s%s", sep, $0; sep = "; "}')
cp "$tool" "$work/out/dat2bmp"
cd "$work/out"

source "$repo/scripts/image_comparison.sh"
check_image_bitmaps "$work/game.chd" CHD
echo "disc archive in a default-mix CHD ($codecs): $image_pictures pictures, all equal to the kit's expectation"
time_against_plain "$work/game.chd" CHD CHD
rm -rf "$work"
