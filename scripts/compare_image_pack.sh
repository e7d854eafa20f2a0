#!/usr/bin/env bash
# --pack into a raw disc image against cp of the same files: one picture of
# the disc-sized archive put back into a Mode 1 BIN/CUE whose sheet also
# names six audio tracks of 100 MB each.
#   bash scripts/compare_image_pack.sh [BUILD_DIR] [RUNS] [WORK_DIR]
# BUILD_DIR (default build) holds dat2bmp and kit/dat2bmp-kit; RUNS (default
# 5) runs of each, alternately, each into a fresh output folder on the same
# file system as the image (WORK_DIR, default /tmp/dat2bmp-image-pack).
# Prints the medians of wall time for cp, for the pack and for the pack with
# --patch, their ratios to cp (the aim: at most 1.5) and the patch's size.
# Needs xorriso and python3; about 1.4 GB of space.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build}
runs=${2:-5}
work=${3:-/tmp/dat2bmp-image-pack}
tool=$repo/$build/dat2bmp
kit=$repo/$build/kit/dat2bmp-kit
for f in "$tool" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build first"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/root" "$work/image" "$work/edit"
"$kit" sample "$work/archive" --disc >/dev/null
cp "$work/archive/DATA.DAT" "$work/root/DATA.DAT"
xorriso -as mkisofs -quiet -o "$work/disc.iso" "$work/root" 2>/dev/null
"$kit" disc "$work/disc.iso" "$work/image" game >/dev/null
rm -rf "$work/root" "$work/disc.iso"
for track in 2 3 4 5 6 7; do
  head -c $((44582 * 2352)) /dev/urandom >"$work/image/audio-0$track.bin"
  printf 'FILE "audio-0%d.bin" BINARY\n  TRACK 0%d AUDIO\n    INDEX 01 00:00:00\n' "$track" "$track" \
    >>"$work/image/game.cue"
done

# The first picture (of those tried) whose edit pack takes.
"$tool" -q -o "$work/pictures" "$work/archive/DATA.DAT"
picked=
for picture in DATA001 DATA010 DATA020 DATA050 DATA100; do
  rm -f "$work/edit"/*
  python3 - "$work/pictures/$picture.BMP" "$work/edit/$picture.BMP" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
for i in range(1078, 1078 + 20):
    b[i] ^= 0x81
open(sys.argv[2], "wb").write(b)
PY
  if "$tool" --pack "$work/edit" -o "$work/probe" "$work/archive/DATA.DAT" >/dev/null 2>&1; then
    picked=$picture
    break
  fi
done
[ -n "$picked" ] || { echo "FAIL: no edit was taken"; exit 1; }
rm -rf "$work/probe" "$work/pictures"
echo "image: $(du -sh "$work/image" | cut -f1) in $(ls "$work/image" | wc -l) files; edit: $picked"

source "$repo/scripts/timing.sh"
files=("$work"/image/*)
copy_wall=() pack_wall=() patch_wall=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out"; mkdir "$work/out"; sync
  read -r wall _ < <(timed cp "${files[@]}" "$work/out/")
  copy_wall+=("$wall")
  rm -rf "$work/out"; sync
  read -r wall _ < <(timed "$tool" --pack "$work/edit" -o "$work/out" "$work/image/game.cue")
  pack_wall+=("$wall")
  rm -rf "$work/out"; sync
  read -r wall _ < <(timed "$tool" --pack "$work/edit" -o "$work/out" --patch "$work/image/game.cue")
  patch_wall+=("$wall")
done
copy=$(printf '%s\n' "${copy_wall[@]}" | median)
pack=$(printf '%s\n' "${pack_wall[@]}" | median)
patch=$(printf '%s\n' "${patch_wall[@]}" | median)
echo "cp:            $((copy / 1000)) ms"
echo "pack:          $((pack / 1000)) ms ($(awk -v a="$pack" -v b="$copy" 'BEGIN {printf "%.2f", a / b}') x cp)"
echo "pack --patch:  $((patch / 1000)) ms ($(awk -v a="$patch" -v b="$copy" 'BEGIN {printf "%.2f", a / b}') x cp)"
echo "patch: $(stat -c %s "$work/out/game.bin.xdelta") bytes"
rm -rf "$work"
