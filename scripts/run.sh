#!/bin/sh
# Builds the optimised engine and starts a dedicated server over the
# repository's content folder; it reads console commands on standard input.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build-release -DCMAKE_BUILD_TYPE=Release -DXORM_TESTS=OFF
exec "$root/build-release/xorm" +set dedicated 1 +set fs_basepath "$root/content" "$@"
