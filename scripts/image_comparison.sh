# Sourced by the comparisons of an image against the plain file: the tool
# read from IMAGE must give the kit's bitmaps, then both are timed.
# Expects $work (with archive/ from the kit and out/ holding the tool),
# $archive (the plain file) and $runs; the working folder is $work/out.
#   check_image_bitmaps IMAGE WHAT   every bitmap equal to the kit's, or exit 1
#   time_against_plain IMAGE NAME SHORT   medians of alternating runs, and their ratio SHORT/plain

check_image_bitmaps() {
  local image=$1 what=$2 pictures differ=0 written expected
  pictures=$(($(wc -l <"$work/archive/expected/inventory.tsv") - 1))
  "$work/out/dat2bmp" "$image" >/dev/null
  for expected in "$work/archive/expected"/DATA*.BMP; do
    cmp -s "$expected" "$work/out/${expected##*/}" || differ=$((differ + 1))
  done
  written=$(find "$work/out" -name 'DATA*.BMP' | wc -l)
  if [ "$differ" -ne 0 ] || [ "$written" -ne "$pictures" ]; then
    echo "FAIL: from the $what, $written bitmaps written, $differ of $pictures differ from the kit's expectation"
    exit 1
  fi
  image_pictures=$pictures
}

time_against_plain() {
  local image=$1 name=$2 short=$3 i wall cpu
  source "$repo/scripts/timing.sh"
  local plain_wall=() plain_cpu=() image_wall=() image_cpu=()
  "$work/out/dat2bmp" "$archive" >/dev/null  # warm both once
  for ((i = 0; i < runs; i++)); do
    read -r wall cpu < <(timed "$work/out/dat2bmp" "$archive")
    plain_wall+=("$wall") plain_cpu+=("$cpu")
    read -r wall cpu < <(timed "$work/out/dat2bmp" "$image")
    image_wall+=("$wall") image_cpu+=("$cpu")
  done
  report() {
    awk -v what="$1" -v p="$2" -v i="$3" -v n="$runs" -v name="$name" -v short="$short" \
      'BEGIN {printf "median of %d runs, %s: plain file %.1f ms, %s %.1f ms, ratio %s/plain %.3f\n", n, what, p / 1000, name, i / 1000, short, i / p}'
  }
  report "wall time" "$(printf '%s\n' "${plain_wall[@]}" | median)" "$(printf '%s\n' "${image_wall[@]}" | median)"
  report "processor time (user + system)" "$(printf '%s\n' "${plain_cpu[@]}" | median)" "$(printf '%s\n' "${image_cpu[@]}" | median)"
}
