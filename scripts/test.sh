#!/usr/bin/env bash
# Sets everything up and runs every test twice: in the normal build, and in a
# second build under AddressSanitizer and UndefinedBehaviorSanitizer, where
# any report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
scripts/setup.sh build-asan -DVERODE_SANITIZE=ON -DVERODE_BUILD_BENCH=OFF

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== tests =="
ctest --test-dir build --output-on-failure -j"$(nproc)"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
