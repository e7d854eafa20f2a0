# Sourced by the comparison scripts: timing one run and the median of many.
#   timed COMMAND...      wall and processor time (user + system) of one run,
#                         in microseconds; the command's standard output dropped
#   median                the median of the numbers on standard input
#   bench_folder NAME     makes a fresh folder for one comparison and prints
#                         its path; the caller removes it

timed() {
  local t TIMEFORMAT='%3R %3U %3S'
  t=$({ time "$@" >/dev/null; } 2>&1)
  awk -v t="$t" 'BEGIN {split(t, v, " "); printf "%d %d\n", v[1] * 1e6, (v[2] + v[3]) * 1e6}'
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

# Under /dev/shm (tmpfs, so that disk write-back does not hide the cost;
# TMPDIR where there is none), and a folder of its own, so that two
# comparisons at once do not share files.
bench_folder() {
  local shm=/dev/shm
  [ -d "$shm" ] || shm=${TMPDIR:-/tmp}
  mkdir -p "$shm/dat2bmp-bench"
  mktemp -d "$shm/dat2bmp-bench/$1.XXXXXX"
}
