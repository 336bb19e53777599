#!/usr/bin/env bash
# Installs the tools, builds, and exports the sample scene scenes/hierarchy.json to out/ as .gltf and .glb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p out
build/bin/velmora export scenes/hierarchy.json out/hierarchy.gltf --yes
build/bin/velmora export scenes/hierarchy.json out/hierarchy.glb --binary --yes
