#!/usr/bin/env bash
# Configures and builds both configurations into build/native and build/windows.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KOVAN_BUILD_DIR:-$top/build}
jobs=${KOVAN_JOBS:-$(nproc)}
cmake -S "$top" -B "$build/native" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build/native" -j "$jobs"
cmake -S "$top" -B "$build/windows" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$build/windows" -j "$jobs"
