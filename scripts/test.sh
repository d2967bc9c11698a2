#!/bin/sh
# Builds the engine and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test. Fails when any test fails.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DXORM_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$root/build-asan"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
