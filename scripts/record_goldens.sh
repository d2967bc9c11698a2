#!/bin/sh
# record_goldens.sh [tree]: renders the golden frames (the milestone scene,
# its bloom frame and the 2-D frame) in the given build tree (default
# build-asan) and writes them over tests/renderer/golden/*.png. Look at
# every picture before committing it: they are the approved outputs the
# renderer tests compare with.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-build-asan}
cmake --build "$root/$tree" --target test_renderer -j8
cd "$root/$tree/tests"
XORM_RECORD_GOLDEN=1 ASAN_OPTIONS=detect_leaks=0 ./test_renderer \
  --gtest_filter='GoldenFrames.The*MatchesItsGolden*'
ls -l "$root/tests/renderer/golden"
