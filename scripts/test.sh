#!/bin/sh
# Builds the engine and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then builds the fuzz
# targets with clang and runs each over a few thousand inputs, so they keep
# building and working. Fails when anything fails.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DXORM_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-asan" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300)

CC=clang CXX=clang++ "$root/scripts/build.sh" build-fuzz -DCMAKE_BUILD_TYPE=Debug \
  -DXORM_SANITIZE=ON -DXORM_FUZZ=ON -DXORM_TESTS=OFF
# Leak detection stays on here, so that a parser's leak is seen.
for target in "$root"/build-fuzz/tests/fuzz/fuzz_*; do
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$target" -runs=5000 -seed=1 >/dev/null 2>&1 ||
    { echo "fuzz smoke failed: $target"; exit 1; }
done
echo "fuzz targets: smoke runs passed"
