#!/usr/bin/env bash
# Set-up and every test: builds (benchmarks included, so they keep compiling), runs the unit tests,
# then runs them again under AddressSanitizer + UndefinedBehaviorSanitizer. The Python package's
# tests (pytest, python/tests) are the CTest check python_package of the normal build (the
# sanitizer build has no Python package); the R package's tests (testthat, r/tests) run after the
# normal build's checks, against the installed package and the command line of build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --asan
jobs=$(nproc)
echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== R package tests (r/tests/testthat)"
ZUVARTA_CLI="$(pwd)/build/zuvarta" ZUVARTA_SOURCE="$(pwd)" Rscript -e \
  'testthat::test_dir("r/tests/testthat", package = "zuvarta", load_package = "installed", stop_on_failure = TRUE)'
echo "== tests (address + undefined sanitizers)"
ASAN_OPTIONS=detect_leaks=1:handle_segv=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
