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
shm=/dev/shm
[ -d "$shm" ] || shm=${TMPDIR:-/tmp}
work=$shm/dat2bmp-bench/chd
tool=$build/dat2bmp
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build first"; exit 1; }
done

rm -rf "$work"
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

pictures=$(($(wc -l <"$work/archive/expected/inventory.tsv") - 1))
"$work/out/dat2bmp" "$work/game.chd" >/dev/null
differ=0
for expected in "$work/archive/expected"/DATA*.BMP; do
  cmp -s "$expected" "$work/out/${expected##*/}" || differ=$((differ + 1))
done
written=$(find "$work/out" -name 'DATA*.BMP' | wc -l)
if [ "$differ" -ne 0 ] || [ "$written" -ne "$pictures" ]; then
  echo "FAIL: from the CHD, $written bitmaps written, $differ of $pictures differ from the kit's expectation"
  exit 1
fi
echo "disc archive in a default-mix CHD ($codecs): $pictures pictures, all equal to the kit's expectation"

source "$repo/scripts/timing.sh"

plain_wall=() plain_cpu=() chd_wall=() chd_cpu=()
"$work/out/dat2bmp" "$archive" >/dev/null  # warm both once
for ((i = 0; i < runs; i++)); do
  read -r wall cpu < <(timed "$work/out/dat2bmp" "$archive")
  plain_wall+=("$wall") plain_cpu+=("$cpu")
  read -r wall cpu < <(timed "$work/out/dat2bmp" "$work/game.chd")
  chd_wall+=("$wall") chd_cpu+=("$cpu")
done
report() {
  awk -v what="$1" -v p="$2" -v c="$3" -v n="$runs" \
    'BEGIN {printf "median of %d runs, %s: plain file %.1f ms, CHD %.1f ms, ratio CHD/plain %.3f\n", n, what, p / 1000, c / 1000, c / p}'
}
report "wall time" "$(printf '%s\n' "${plain_wall[@]}" | median)" "$(printf '%s\n' "${chd_wall[@]}" | median)"
report "processor time (user + system)" "$(printf '%s\n' "${plain_cpu[@]}" | median)" "$(printf '%s\n' "${chd_cpu[@]}" | median)"
rm -rf "$work"
