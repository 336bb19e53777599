#!/usr/bin/env bash
# Configures and builds the project in the build folder given; further arguments go to CMake.
# Usage: scripts/build.sh BUILD_DIR [CMAKE_ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/build.sh BUILD_DIR [CMAKE_ARGS...]}
shift
cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build"
