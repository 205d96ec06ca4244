#!/usr/bin/env bash
# Sets everything up and runs every test twice: in a Release build with GCC,
# which also builds and checks the Debian package, and in a build with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer, where any report
# fails the test that caused it. Warnings are errors in both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release -DVERODE_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
scripts/setup.sh build-asan -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERODE_SANITIZE=ON -DVERODE_WERROR=ON \
    -DVERODE_BUILD_BENCH=OFF

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== tests (Release, GCC) =="
ctest --test-dir build --output-on-failure -j"$(nproc)"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang) =="
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
