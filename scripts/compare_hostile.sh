#!/usr/bin/env bash
# dat2bmp on the kit's archives made to be slow, beside the intact
# disc-sized archive, in every mode: --list, a run, --png, --gallery and
# --pack with an empty folder.
#   bash scripts/compare_hostile.sh [BUILD_DIR] [RUNS] [KIND...]
# BUILD_DIR (default build-bench) holds dat2bmp and kit/dat2bmp-kit; DAT2BMP
# names another program to time on the same archives (an older build, say).
# KINDS default to every kind the kit builds. Each archive is 32 MB, every
# chunk at its table length; the runs write into a fresh folder in /dev/shm.
# Prints the median wall time of RUNS runs (default 5; a run that takes more
# than a minute is timed once) of each mode, and its ratio to the same mode
# on the intact archive. The modes that write pictures also get the ratio of
# time per byte written, counting at least the intact run's bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
tool=${DAT2BMP:-$build/dat2bmp}
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build it first"; exit 1; }
done

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(empty-sub-blocks zeros nested cycle-alternating cycle-distinct lzss-distance-2
  deep-sub-blocks split-halves random-narrow)
modes=(list run png gallery pack)
source "$repo/scripts/timing.sh"
work=$(bench_folder hostile)
trap 'rm -rf "$work"' EXIT
"$kit" sample "$work/intact" --disc >/dev/null

# One run of MODE on ARCHIVE into a fresh output folder: its wall time in
# microseconds and the bytes it wrote, whatever its exit status (damage
# gives 2); the tool's own output and its damage lines are dropped.
run_mode() {
  local mode=$1 archive=$2 t TIMEFORMAT='%3R'
  rm -rf "$work/out"
  mkdir -p "$work/out"
  local args=(-q -o "$work/out")
  case $mode in
    list) args=(--list) ;;
    png) args+=(--png) ;;
    gallery) args+=(--gallery) ;;
    pack) args=(--pack "$work/pack-in" -o "$work/out") ;;
  esac
  t=$({ time "$tool" "${args[@]}" "$archive" >/dev/null 2>&1; } 2>&1) || true
  local bytes
  bytes=$(du -sb "$work/out" | cut -f1)
  rm -rf "$work/out"
  awk -v t="$t" -v b="$bytes" 'BEGIN {printf "%d %d\n", t * 1e6, b}'
}
# "median-microseconds bytes" of RUNS runs of MODE on ARCHIVE.
median_mode() {
  local mode=$1 archive=$2 first n i
  first=$(run_mode "$mode" "$archive")
  n=$runs
  [ "${first%% *}" -lt 60000000 ] || n=1
  {
    echo "$first"
    for ((i = 1; i < n; i++)); do run_mode "$mode" "$archive"; done
  } | awk '{print $1, $2}' | sort -n | awk '{t[NR] = $1; b = $2} END {print t[int((NR + 1) / 2)], b}'
}

# The folder pack puts back: the archive's first good picture, extracted
# by this build's own tool (DAT2BMP may lack --only).
prepare_pack_folder() {
  local archive=$1 number
  rm -rf "$work/pack-in"
  mkdir -p "$work/pack-in"
  number=$("$build/dat2bmp" --list "$archive" 2>/dev/null |
    awk -F'\t' 'NR > 1 && $1 != "-" && $NF == "ok" {print $1; exit}') || true
  [ -z "$number" ] || "$build/dat2bmp" -q --only "$number" -o "$work/pack-in" "$archive" >/dev/null 2>&1 || true
}

declare -A intact_time intact_bytes
prepare_pack_folder "$work/intact/DATA.DAT"
for mode in "${modes[@]}"; do
  read -r intact_time[$mode] intact_bytes[$mode] < <(median_mode "$mode" "$work/intact/DATA.DAT")
done

echo "$tool, median of $runs runs: ms, and x the intact archive's time (per byte written: /B)"
printf '%-18s' archive
for mode in "${modes[@]}"; do printf ' %22s' "$mode"; done
echo
row() {
  local name=$1
  shift
  printf '%-18s' "$name"
  local mode
  for mode in "${modes[@]}"; do
    read -r t b <<<"$1"
    shift
    awk -v t="$t" -v b="$b" -v it="${intact_time[$mode]}" -v ib="${intact_bytes[$mode]}" -v mode="$mode" '
      BEGIN {
        cell = sprintf("%.0f %.1fx", t / 1000, t / it)
        if (mode == "run" || mode == "png" || mode == "gallery") cell = cell sprintf(" %.1f/B", (t / (b > ib ? b : ib)) / (it / ib))
        printf " %22s", cell
      }'
  done
  echo
}
cells=()
for mode in "${modes[@]}"; do cells+=("${intact_time[$mode]} ${intact_bytes[$mode]}"); done
row intact "${cells[@]}"
for kind in "${kinds[@]}"; do
  "$kit" hostile "$kind" "$work/$kind"
  prepare_pack_folder "$work/$kind/DATA.DAT"
  cells=()
  for mode in "${modes[@]}"; do cells+=("$(median_mode "$mode" "$work/$kind/DATA.DAT")"); done
  row "$kind" "${cells[@]}"
  rm -rf "${work:?}/$kind"
done
echo "aims: --list, --gallery and --pack at most 20x; a run at most 20 /B, --png 30 /B"
