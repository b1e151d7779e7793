#!/usr/bin/env bash
# Builds the benchmarks in release without the sanitizers (build/bench) and
# runs them: the engine's for both editions, then, when the Windows build
# is there (scripts/build.sh), the pipe's under Wine.
#
#   scripts/bench.sh [passes] [trials]   (defaults 2000 and 16)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KOVAN_BUILD_DIR:-$top/build}
jobs=${KOVAN_JOBS:-$(nproc)}
cmake -S "$top" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release -DKOVAN_SANITIZE=OFF >/dev/null
cmake --build "$build/bench" -j "$jobs" --target engine_bench-navlix engine_bench-pelkar >/dev/null
for ed in navlix pelkar; do
  echo "== engine_bench-$ed"
  "$build/bench/bin/engine_bench-$ed" "${1:-2000}" "${2:-16}"
  echo
done
if [ -x "$build/windows/bin/kovan-pipe-bench.exe" ] || [ -f "$build/windows/bin/kovan-pipe-bench.exe" ]; then
  echo "== kovan-pipe-bench (Wine)"
  KOVAN_BUILD_DIR="$build" "$top/bench/run-pipe-bench.sh"
fi
