#!/bin/sh
# Builds the Release configuration in build-release/ and prints the mesh export figures.
# Usage: bench/run.sh [columns rows [runs]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mesh_bench >/dev/null
"$build/bin/mesh_bench" "$@"
