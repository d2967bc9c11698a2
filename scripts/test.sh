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

# One X server for the whole run, on a display number it picks itself; the
# window and renderer tests draw on it with Mesa's software rasteriser.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
[ -s "$displayfile" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"
export LP_NUM_THREADS=2
(cd "$root/build-asan" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300)

CC=clang CXX=clang++ "$root/scripts/build.sh" build-fuzz -DCMAKE_BUILD_TYPE=Debug \
  -DXORM_SANITIZE=ON -DXORM_FUZZ=ON -DXORM_TESTS=OFF
# Leak detection stays on here, so that a parser's leak is seen.
for target in "$root"/build-fuzz/tests/fuzz/fuzz_*; do
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$target" -runs=5000 -seed=1 >/dev/null 2>&1 ||
    { echo "fuzz smoke failed: $target"; exit 1; }
done
echo "fuzz targets: smoke runs passed"
