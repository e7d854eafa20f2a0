#!/usr/bin/env bash
# Prints the sha256 of every output the kit and the tool give, one line a
# file, so that two builds can be compared with diff: a change that means to
# keep every output must keep this listing.
#   bash scripts/snapshot.sh [BUILD]      BUILD holds dat2bmp and kit/dat2bmp-kit (default: build)
# Covers the kit's samples (seeds 1, 0, 2, 7 and --disc); the tool on the
# seed-1 sample and the disc-sized archive as BMP, PNG, full-range PNG and
# --list; --pack of unchanged folders and of one edited picture of each layout.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$(realpath "$build/dat2bmp")
kit=$(realpath "$build/kit/dat2bmp-kit")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every file below $1, its path shown under the label $2.
hash_tree() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) | sed "s|  \./|  $2/|"
}

# A run of the tool whose exit status is part of the listing.
run_tool() {
  local label=$1
  shift
  local status=0
  "$tool" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  echo "$label: exit $status, stdout $(sha256sum <"$work/stdout" | cut -c1-16), stderr $(sha256sum <"$work/stderr" | cut -c1-16)"
}

for seed in 1 0 2 7; do
  "$kit" sample "$work/kit-$seed" --seed "$seed" >/dev/null
  hash_tree "$work/kit-$seed" "kit-seed-$seed"
done
"$kit" sample "$work/kit-disc" --disc >/dev/null
hash_tree "$work/kit-disc" "kit-disc"

for archive in 1 disc; do
  source_dat="$work/kit-$archive/DATA.DAT"
  run_tool "$archive bmp" -q -o "$work/out-$archive/bmp" "$source_dat"
  run_tool "$archive png" -q --png -o "$work/out-$archive/png" "$source_dat"
  run_tool "$archive png full-range" -q --png --full-range -o "$work/out-$archive/png-full" "$source_dat"
  "$tool" --list "$source_dat" >"$work/out-$archive/list.tsv" 2>/dev/null || true
  hash_tree "$work/out-$archive" "tool-$archive"

  # Unchanged folders give the archive back.
  run_tool "$archive pack bmp" --pack "$work/out-$archive/bmp" -o "$work/pack-$archive/bmp" "$source_dat"
  run_tool "$archive pack png full-range" --pack "$work/out-$archive/png-full" --full-range \
    -o "$work/pack-$archive/png-full" "$source_dat"
  hash_tree "$work/pack-$archive" "pack-$archive"
done

# One edited picture of each layout: the first whole picture with pixels,
# its first stored pixel given the next palette index.
while IFS=$'\t' read -r number file chunk layout method width height palette status; do
  [ "$status" = ok ] && [ "$file" != - ] && [ "$width" -gt 0 ] && [ "$height" -gt 0 ] || continue
  [ -e "$work/edit-$layout" ] && continue
  mkdir -p "$work/edit-$layout"
  cp "$work/out-1/bmp/$file" "$work/edit-$layout/$file"
  python3 - "$work/edit-$layout/$file" <<'EOF'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
pixels = struct.unpack_from("<I", data, 10)[0]
data[pixels] = (data[pixels] + 1) % 256
open(path, "wb").write(data)
EOF
  run_tool "edit $layout $file" --pack "$work/edit-$layout" -o "$work/packed-$layout" "$work/kit-1/DATA.DAT"
  hash_tree "$work/packed-$layout" "edit-$layout"
done < <(tail -n +2 "$work/out-1/list.tsv")
