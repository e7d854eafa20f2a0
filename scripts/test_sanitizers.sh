#!/usr/bin/env bash
# Builds the tool and every test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang 14, in build-sanitize/, beside the normal
# build) and runs the tests. The tests that run the tool as a process run this
# sanitized build of it, so the damage tests and the corruption battery run
# under both sanitizers too. Any sanitizer report fails the run.
#   bash scripts/test_sanitizers.sh
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/checked_build.sh
ensure_packages cmake make g++ clang-14 libclang-rt-14-dev libgtest-dev zlib1g-dev python3-pil imagemagick xorriso genisoimage bchunk mame-tools xdelta3 || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
# A report ends the process with status 86, which no run of the tool gives.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"

drop_stale_checked_build build-sanitize DAT2BMP_SANITIZE
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$checked_compiler" \
  -DDAT2BMP_SANITIZE=ON >/dev/null &&
  cmake --build build-sanitize -j"$jobs" &&
  ctest --test-dir build-sanitize -j"$jobs" --output-on-failure || exit 1

# The sample archive must not depend on the compiler: the kit built by clang
# here and the one of the normal build (g++, when it is there) give the same.
if [ -f build/CMakeCache.txt ] && cmake --build build --target dat2bmp-kit >/dev/null 2>&1; then
  samples=$(mktemp -d)
  trap 'rm -rf "$samples"' EXIT
  build/kit/dat2bmp-kit sample "$samples/normal" >/dev/null &&
    build-sanitize/kit/dat2bmp-kit sample "$samples/sanitize" >/dev/null &&
    cmp "$samples/normal/DATA.DAT" "$samples/sanitize/DATA.DAT" &&
    diff -r "$samples/normal/expected" "$samples/sanitize/expected" >/dev/null ||
    { echo "the sample archive differs between the normal and the clang build"; exit 1; }
  echo "sample archive: the same from both builds"
fi
