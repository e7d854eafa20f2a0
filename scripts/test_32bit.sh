#!/usr/bin/env bash
# Builds the tool and every test suite as 32-bit Linux programs (g++ -m32,
# in build-32/) and runs the tests, the corruption battery among them, so
# that no bounds check can rely on a 64-bit std::size_t. Debian's GoogleTest
# and zlib libraries are 64-bit only: GoogleTest is built from its sources
# with -m32, zlib is the 32-bit one from lib32z1-dev.
#   bash scripts/test_32bit.sh
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake make g++ g++-multilib lib32z1-dev googletest zlib1g-dev python3-pil imagemagick xorriso genisoimage bchunk mame-tools xdelta3 ||
  exit 1

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_EXE_LINKER_FLAGS=-m32 \
  -DZLIB_LIBRARY=/usr/lib32/libz.so -DZLIB_INCLUDE_DIR=/usr/include -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null &&
  cmake --build build-32 -j"$jobs" || exit 1
file -b build-32/dat2bmp | grep -q '^ELF 32-bit' || { echo "build-32/dat2bmp is no 32-bit program"; exit 1; }
ctest --test-dir build-32 -j"$jobs" --output-on-failure
