#!/usr/bin/env bash
# Installs the tools, builds, and runs every test (with the Khronos glTF validator over the files they write):
# once in a normal build, once more with AddressSanitizer and UndefinedBehaviorSanitizer; then builds the fuzz targets
# with clang and replays each over its regression corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
npm ci --prefix tests --no-audit --no-fund
jobs=$(nproc)

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-sanitize -DVLM_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLM_BUILD_BENCH=OFF
(cd build-sanitize && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVLM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVLM_BUILD_TESTS=OFF -DVLM_BUILD_BENCH=OFF
(cd build-fuzz && ctest --output-on-failure -j "$jobs")
