#!/usr/bin/env bash
# --png against a BMP run on the disc-sized archive.
#   bash scripts/compare_png.sh [BUILD_DIR] [RUNS] [OTHER_TOOL]
# BUILD_DIR (default build-bench) holds dat2bmp and kit/dat2bmp-kit. RUNS
# (default 9) runs of each, in turn: a BMP run, a PNG run and, given
# OTHER_TOOL (an older build), its PNG run, each into a fresh folder in
# /dev/shm. Prints the median wall and processor times, the PNG run over the
# BMP run, and the total bytes of the PNG files. With OTHER_TOOL, first
# checks that both write the same PNG files but for the compressed bytes:
# the same file names, the same chunks in the same order and, inflated, the
# same rows.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(realpath "${1:-build-bench}")
runs=${2:-9}
tool=$build/dat2bmp
kit=$build/kit/dat2bmp-kit
other=${3:+$(realpath "$3")}
for f in "$tool" "$kit" ${other:+"$other"}; do
  [ -x "$f" ] || { echo "missing $f: build it first"; exit 1; }
done
source "$repo/scripts/timing.sh"
work=$(bench_folder png)
trap 'rm -rf "$work"' EXIT
"$kit" sample "$work/archive" --disc >/dev/null
archive=$work/archive/DATA.DAT

# One run into a fresh folder OUT: "wall processor" in microseconds. The
# warnings of pictures without pixels are dropped.
quiet() { "$@" 2>/dev/null; }
run() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  timed quiet "$@" -q -o "$out" "$archive"
}
png_bytes() { cat "$1"/*.PNG | wc -c; }

if [ -n "$other" ]; then
  run "$work/png" "$tool" --png >/dev/null
  run "$work/other" "$other" --png >/dev/null
  python3 - "$work/png" "$work/other" <<'EOF'
import os, struct, sys, zlib
def chunks(path):
    data = open(path, 'rb').read()
    at, found, rows = 8, [], b''
    while at < len(data):
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if zlib.crc32(data[at + 4:at + 8 + size]) != struct.unpack('>I', data[at + 8 + size:at + 12 + size])[0]:
            sys.exit(f'FAIL: {path}: bad CRC in {kind}')
        if kind == b'IDAT':
            rows += body
            if not found or found[-1] != (b'IDAT', None): found.append((b'IDAT', None))
        else:
            found.append((kind, body))
        at += 12 + size
    return data[:8], found, zlib.decompress(rows)
new, old = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(new))
if names != sorted(os.listdir(old)):
    sys.exit('FAIL: the two runs write different files')
for name in names:
    if chunks(os.path.join(new, name)) != chunks(os.path.join(old, name)):
        sys.exit(f'FAIL: {name}: chunks or rows differ')
print(f'{len(names)} PNG files: the same chunks and rows as the other tool\'s')
EOF
fi

: >"$work/times"
for ((i = 0; i < runs; i++)); do
  echo "bmp $(run "$work/bmp" "$tool")" >>"$work/times"
  echo "png $(run "$work/png" "$tool" --png)" >>"$work/times"
  [ -z "$other" ] || echo "other $(run "$work/other" "$other" --png)" >>"$work/times"
done
med() { awk -v k="$1" -v f="$2" '$1 == k {print $f}' "$work/times" | median; }
bmp_wall=$(med bmp 2) bmp_cpu=$(med bmp 3)
report() {
  local label=$1 key=$2 bytes=$3
  local wall cpu
  wall=$(med "$key" 2) cpu=$(med "$key" 3)
  awk -v l="$label" -v w="$wall" -v c="$cpu" -v bw="$bmp_wall" -v bc="$bmp_cpu" -v b="$bytes" 'BEGIN {
    printf "%-10s %8.1f ms wall %8.1f ms processor  %5.2f x / %5.2f x the BMP run  %d bytes of PNG\n",
      l, w / 1e3, c / 1e3, w / bw, c / bc, b}'
}
echo "medians of $runs alternating runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v w="$bmp_wall" -v c="$bmp_cpu" 'BEGIN {printf "%-10s %8.1f ms wall %8.1f ms processor\n", "BMP", w / 1e3, c / 1e3}'
report "PNG" png "$(png_bytes "$work/png")"
[ -z "$other" ] || report "other PNG" other "$(png_bytes "$work/other")"
