#!/usr/bin/env bash
# Runs the pipe benchmark under Wine: installs navlix-s on a simulator
# scenario of two enclosures in a Wine prefix of its own, runs
# kovan-pipe-bench.exe against it, removes the service again.
#
#   bench/run-pipe-bench.sh [requests]
#
# KOVAN_BUILD_DIR: the build tree (default: build/ of the source tree); the
# programs must have been built (scripts/build.sh).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${KOVAN_BUILD_DIR:-$top/build}" && pwd)
bin="$build/windows/bin"
work="$build/bench-pipe"
mkdir -p "$work"
prefix="$work/wineprefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
winrun() { "$top/tools/wine-run" --prefix "$prefix" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
key='HKLM\SOFTWARE\TORVENIX DEVICE, INC.\NAVLIX\NAVLIX MON'
cat >"$work/scenario.txt" <<'SCENARIO'
drive 0 disk
drive 1 enclosure
drive 3 enclosure
SCENARIO
cleanup() {
  winrun "$(winpath "$bin/navlix-s.exe")" -u >/dev/null 2>&1 || true
  sleep 2
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
winrun reg add "$key" /v Simulator /t REG_SZ /d "$(winpath "$work/scenario.txt")" /f >/dev/null
winrun reg add "$key" /v MailEnable /t REG_DWORD /d 0 /f >/dev/null
winrun "$(winpath "$bin/navlix-s.exe")" -i
sleep 2
winrun "$(winpath "$bin/kovan-pipe-bench.exe")" --requests "${1:-2000}"
