#!/usr/bin/env bash
# Runs every test suite and ends with one line "N passed, M failed" (suites).
#   bash scripts/test.sh
# Installs what the suites need through apt-get when run as root.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0
suite() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

linux_tests() {
  ensure_packages cmake g++ make libgtest-dev zlib1g-dev python3-pil imagemagick xorriso genisoimage bchunk jq mame-tools pkg-config liblzma-dev libflac-dev xdelta3 gimp pngcheck time || return 1
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDAT2BMP_TESTS=ON >/dev/null &&
    cmake --build build -j"$jobs" &&
    ctest --test-dir build -j"$jobs" --output-on-failure
}

suite "Linux build and tests" linux_tests
for extra in scripts/test_32bit.sh scripts/test_sanitizers.sh scripts/fuzz_smoke.sh scripts/bench_smoke.sh scripts/test_gallery.sh \
  scripts/test_windows.sh; do
  [ -f "$extra" ] && suite "$extra" bash "$extra"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
