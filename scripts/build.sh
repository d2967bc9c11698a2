#!/bin/sh
# build.sh <tree> [cmake options...]: configures and builds one tree in parallel.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$1; shift
cmake -S "$root" -B "$root/$tree" -G Ninja "$@" >/dev/null
cmake --build "$root/$tree" --parallel "$(nproc)"
