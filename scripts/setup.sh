#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Packages already there are not fetched again.
set -euo pipefail

# libpng and libturbojpeg are for the host's texture images (bitmaps); stb decodes the images of the files the tests
# write (through tinygltf too). clang with its runtimes (libFuzzer, the sanitizers) builds the fuzz targets.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libtinygltf-dev
  libpng-dev libturbojpeg0-dev libstb-dev libsimdjson-dev clang libclang-rt-14-dev)
# Node.js runs the Khronos glTF validator; a machine that has npm from elsewhere keeps it.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
