#!/bin/sh
# Builds the Release configuration in build-release/ and prints the mesh export figures, then the texture figures.
# Usage: bench/run.sh [columns rows [runs]]   (the arguments are the mesh benchmark's)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mesh_bench texture_bench >/dev/null
"$build/bin/mesh_bench" "$@"

# Textures: 8 materials with 2048 x 2048 colour and alpha textures saved as ".glb".
echo
"$build/bin/texture_bench"
