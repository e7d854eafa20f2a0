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
ensure_packages cmake make g++ clang-14 libclang-rt-14-dev libgtest-dev || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
# A report ends the process with status 86, which no run of the tool gives.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DDAT2BMP_SANITIZE=ON >/dev/null &&
  cmake --build build-sanitize -j"$jobs" &&
  ctest --test-dir build-sanitize --output-on-failure
