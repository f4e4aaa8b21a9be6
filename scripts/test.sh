#!/usr/bin/env bash
# Set-up and every test: builds (benchmarks included, so they keep compiling), runs the unit tests,
# then runs them again under AddressSanitizer + UndefinedBehaviorSanitizer. The Python package's
# tests (pytest, python/tests) are the CTest check python_package of the normal build (the
# sanitizer build has no Python package).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --asan
jobs=$(nproc)
echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== tests (address + undefined sanitizers)"
ASAN_OPTIONS=detect_leaks=1:handle_segv=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
