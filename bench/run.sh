#!/bin/sh
# Builds the Release configuration in build-release/ and prints the mesh export figures (the grid of the size given,
# then how the costs grow with the size of the mesh, the number of morph targets, the faces around a point and the
# corners that can't share a vertex), then the texture figures, then the scene-reading and end-to-end figures, then
# the baking figures.
# Usage: bench/run.sh [columns rows [runs]]   (the arguments are the mesh benchmark's)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mesh_bench texture_bench >/dev/null
"$build/bin/mesh_bench" "$@"
for section in scaling morphs fan split; do
  echo
  "$build/bin/mesh_bench" "$section"
done

# Textures: 8 materials with 2048 x 2048 colour and alpha textures saved as ".glb".
echo
"$build/bin/texture_bench"

echo
# Scene-document reading and `velmora export` end to end, beside Assimp's conversion of the same grid (from OBJ), and
# documents heavy with keys beside the 1M grid (`reader_bench keys` runs these alone).
# Assimp comes from Debian's assimp-utils, installed here when missing; without it the comparison is left out.
if ! command -v assimp >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends assimp-utils >/dev/null 2>&1 ||
    { $sudo apt-get update >/dev/null 2>&1 &&
      $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends assimp-utils >/dev/null 2>&1; } ||
    echo "assimp-utils could not be installed: Assimp is not compared"
fi
cmake --build "$build" --target reader_bench >/dev/null
"$build/bin/reader_bench"

echo
# Baking: 200 and 1,000 animated objects over 250 frames, and 200 over 1,000 frames, 2 sub-steps; time against work.
cmake --build "$build" --target bake_bench >/dev/null
"$build/bin/bake_bench"
