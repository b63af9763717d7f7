#!/usr/bin/env bash
# Builds Kestrin and runs the whole test suite: a Release build with g++,
# its layers and its layout checked, and its Debian package installed and removed; the Windows program,
# cross-built and tested under wine; then a clang build
# with AddressSanitizer and UndefinedBehaviorSanitizer that also builds the
# fuzz targets, which run for a short while each (scripts/fuzz.sh runs them
# for longer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
scripts/check-layers.sh build
scripts/check-format.sh
(cd build && ctest --output-on-failure -j"$jobs")
scripts/test-package.sh build

# The Windows program, cross-built and tested under wine against this build.
scripts/test-windows.sh build

CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRIN_SANITIZE=ON -DKESTRIN_FUZZ=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ctest --output-on-failure -j"$jobs")

scripts/fuzz.sh 45 build-sanitize
