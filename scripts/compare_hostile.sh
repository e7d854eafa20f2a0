#!/usr/bin/env bash
# dat2bmp on the kit's archives made to be slow, beside the intact
# disc-sized archive: a run and a --list of each.
#   bash scripts/compare_hostile.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench) holds dat2bmp and kit/dat2bmp-kit. Each
# archive is 32 MB, every chunk at its table length; the runs write into a
# folder in /dev/shm. Prints the median wall time of RUNS runs (default 5) of
# each, and each one's ratio to the intact archive's run, which should stay
# within 50.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
runs=${2:-5}
shm=/dev/shm
[ -d "$shm" ] || shm=${TMPDIR:-/tmp}
work=$shm/dat2bmp-bench/hostile
tool=$build/dat2bmp
kit=$build/kit/dat2bmp-kit
for f in "$tool" "$kit"; do
  [ -x "$f" ] || { echo "missing $f: build it first"; exit 1; }
done

kinds=(empty-sub-blocks zeros nested)
rm -rf "$work"
mkdir -p "$work"
"$kit" sample "$work/intact" --disc
for kind in "${kinds[@]}"; do "$kit" hostile "$kind" "$work/$kind"; done

source "$repo/scripts/timing.sh"
# Wall time of one run in microseconds, whatever the exit status (damage
# gives 2); the tool's own output and its damage lines are dropped.
wall_time() {
  local t TIMEFORMAT='%3R'
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || true
  awk -v t="$t" 'BEGIN {printf "%d\n", t * 1e6}'
}
# Median of RUNS runs of the tool on ARCHIVE, with a fresh output folder each time.
median_run() {
  local archive=$1
  shift
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    wall_time "$tool" -o "$work/out" "$@" "$archive"
  done | median
}

intact_run=$(median_run "$work/intact/DATA.DAT")
intact_list=$(median_run "$work/intact/DATA.DAT" --list)
printf '%-18s %10s %10s %14s\n' archive "run (ms)" "list (ms)" "run / intact"
row() {
  awk -v a="$1" -v r="$2" -v l="$3" -v i="$intact_run" \
    'BEGIN {printf "%-18s %10.1f %10.1f %14.1f\n", a, r / 1000, l / 1000, (r > l ? r : l) / i}'
}
row intact "$intact_run" "$intact_list"
worst=0
for kind in "${kinds[@]}"; do
  r=$(median_run "$work/$kind/DATA.DAT")
  l=$(median_run "$work/$kind/DATA.DAT" --list)
  row "$kind" "$r" "$l"
  worst=$(awk -v w="$worst" -v r="$r" -v l="$l" -v i="$intact_run" \
    'BEGIN {x = (r > l ? r : l) / i; print (x > w ? x : w)}')
done
echo "median of $runs runs each; the costliest hostile archive takes $(awk -v w="$worst" 'BEGIN {printf "%.1f", w}') times the intact run (the aim: at most 50)"
rm -rf "$work"
