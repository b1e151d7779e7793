#!/usr/bin/env bash
# Starts the tray program navlix-u beside the running demo service, shows it
# reacting to a disk failure, and saves screenshots to build/artifacts/.
# Called by scripts/run.sh while its service runs; it can also be run by hand
# with the same variables:
#
#   KOVAN_BUILD_DIR    the build tree (programs in $KOVAN_BUILD_DIR/windows/bin)
#   KOVAN_WINE_PREFIX  the Wine prefix in which the demo service runs
#   KOVAN_SCENARIO     the simulator's scenario file (Unix path)
#
# Without a display (DISPLAY unset) it runs on a private Xvfb. The program
# runs in a Wine desktop window with a taskbar, so its tray icon is visible;
# the prefix is set to use that desktop while this script runs, so that a
# second start (navlix-u.exe -c) finds the running copy's window.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${KOVAN_BUILD_DIR:-$top/build}" && pwd)
bin="$build/windows/bin"
artifacts="$build/artifacts"
scenario=${KOVAN_SCENARIO:?the simulator scenario file}
export WINEPREFIX=${KOVAN_WINE_PREFIX:?the demo Wine prefix}
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
mkdir -p "$artifacts"

say() { echo "[$(date +%H:%M:%S)] tray    $*"; }
winpath() { echo "Z:${1//\//\\}"; }

xvfb=""
tray=""
saved=""
desktop='HKCU\Software\Wine\Explorer'
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$saved" ]; then cp "$saved" "$scenario"; rm -f "$saved"; fi
  if [ -n "$tray" ] && kill -0 "$tray" 2>/dev/null; then
    wine "$(winpath "$bin/navlix-u.exe")" -c >/dev/null 2>&1 || true
    kill "$tray" 2>/dev/null || true
  fi
  wine reg delete "$desktop" /v Desktop /f >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  if started=$("$top/tools/start-xvfb"); then
    export DISPLAY=${started%% *}
    xvfb=${started##* }
  fi
  [ -n "${DISPLAY:-}" ] || { say "no Xvfb display"; exit 1; }
  say "no display set: running on Xvfb $DISPLAY"
fi

probe() { wine "$(winpath "$bin/test/tray_e2e_probe.exe")" "$@" 2>/dev/null; }
# Waits up to $1 seconds for a probe command to succeed.
wait_probe() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 2))); do
    probe "$@" >/dev/null && return 0
    sleep 0.5
  done
  return 1
}
shot() {
  import -display "$DISPLAY" -window root "$artifacts/$1.png" 2>/dev/null && say "screenshot $artifacts/$1.png"
}

wine reg add "$desktop" /v Desktop /t REG_SZ /d navlix /f >/dev/null 2>&1
wine reg add "$desktop\Desktops" /v navlix /t REG_SZ /d 1024x768 /f >/dev/null 2>&1

say "starting navlix-u.exe"
wine "$(winpath "$bin/navlix-u.exe")" >/dev/null 2>&1 &
tray=$!
sleep 8
shot run-tray-started

say "hard disk 1 of PhysicalDrive1 fails (scenario file)"
saved=$(mktemp)
cp "$scenario" "$saved"
cat >"$scenario.new" <<'SCN'
# scripts/run-tray.sh: a failed disk for the tray program to report.
drive 0 disk
drive 1 enclosure
  status degrading
  hdd 1 connected main error
  hdd 2 connected
drive 2 missing
drive 3 enclosure
  status normal
  hdd 1 connected main
  hdd 2 connected
SCN
mv "$scenario.new" "$scenario"
if [ -x "$bin/test/tray_e2e_probe.exe" ] && wait_probe 30 error-text; then
  say "error dialog: $(probe error-text | tr -d '\r' | tr '\n' ' ')"
else
  sleep 10
fi
sleep 1
shot run-tray-error

say "the disk is replaced (scenario file restored)"
cp "$saved" "$scenario"
rm -f "$saved"
saved=""
if [ -x "$bin/test/tray_e2e_probe.exe" ]; then
  for _ in $(seq 1 60); do probe error-text >/dev/null || break; sleep 0.5; done
else
  sleep 10
fi
shot run-tray-normal

say "closing navlix-u (navlix-u.exe -c)"
wine "$(winpath "$bin/navlix-u.exe")" -c >/dev/null 2>&1 || true
wait "$tray" 2>/dev/null || true
tray=""
say "done"
