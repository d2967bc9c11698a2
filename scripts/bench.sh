#!/bin/sh
# Builds the optimised benchmarks and runs every one of them.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build-bench -DCMAKE_BUILD_TYPE=Release -DXORM_TESTS=OFF -DXORM_BENCH=ON
for b in "$root"/build-bench/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
