#!/usr/bin/env bash
# Builds dat2bmp and the test kit, makes the built-in sample archive, and
# extracts it: the bitmaps land beside a copy of the program in out/pictures/.
#   bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake g++ make zlib1g-dev

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DDAT2BMP_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc 2>/dev/null || echo 2)" --target dat2bmp dat2bmp-kit >/dev/null

rm -rf out/sample out/pictures
./build-demo/kit/dat2bmp-kit sample out/sample
status=0
build-demo/dat2bmp out/sample -o out/pictures || status=$?
echo "dat2bmp exit status: $status"

# Compare with the bitmaps the kit says the archive holds.
count=0
differ=0
for expected in out/sample/expected/*.BMP; do
  count=$((count + 1))
  cmp -s "$expected" "out/pictures/$(basename "$expected")" || differ=$((differ + 1))
done
echo "$count bitmaps expected, $differ differ; written to out/pictures/"
[ "$status" -eq 0 ] && [ "$differ" -eq 0 ]
