#!/usr/bin/env bash
# The main job: builds the programs, then installs and starts the service
# navlix-s under Wine on the enclosure simulator and plays a demo timeline of
# about a minute and a half on two simulated enclosures:
#
#   0 s   both enclosures normal (PhysicalDrive1 and PhysicalDrive3; drive 0
#         is an ordinary disk)
#  12 s   hard disk 2 of the first enclosure fails: the array degrades
#  27 s   the disk is replaced: the rebuild starts, 20 % ... 90 %
#  54 s   the rebuild ends: normal again
#  66 s   a temperature fault in the first enclosure's case
#  81 s   the temperature is normal again
#  93 s   end
#
# While it plays, it prints what the service reports as it happens: every
# event the service writes (from its diagnostic event copy, the registry
# value "EventCopy") and the summary that a pipe client sees (kovan-watch,
# which polls the pipe like the tray program). At the end, while the service
# still runs, scripts/run-tray.sh is called when it exists. The service is
# removed at the end or on Ctrl+C.
#
# Environment:
#   KOVAN_BUILD_DIR   build tree (default: build/ of the source tree)
#   KOVAN_JOBS        parallel build jobs (default: all processors)
#   KOVAN_DEMO_SPEED  1 (default) plays the timeline as above; 2 twice as fast
#
# scripts/run-tray.sh is called with these variables set:
#   KOVAN_BUILD_DIR   the build tree (the programs are in $KOVAN_BUILD_DIR/windows/bin)
#   KOVAN_WINE_PREFIX the Wine prefix in which the demo service runs
#   KOVAN_SCENARIO    the simulator's scenario file (Unix path); writing it
#                     changes what the simulated enclosures report
#   KOVAN_EVENTS      the service's event copy (Unix path)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
build=$(cd "${KOVAN_BUILD_DIR:-$top/build}" && pwd)
bin="$build/windows/bin"
demo="$build/demo"
mkdir -p "$demo"
prefix="$demo/wineprefix"
scenario="$demo/scenario.txt"
events="$demo/events.txt"
speed=${KOVAN_DEMO_SPEED:-1}

export WINEPREFIX="$prefix" WINEDEBUG=-all
winrun() { "$top/tools/wine-run" --prefix "$prefix" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
key='HKLM\SOFTWARE\TORVENIX DEVICE, INC.\NAVLIX\NAVLIX MON'

# One state of the two simulated enclosures; the simulator notices a
# changed file within about a second.
stage() {
  local hdd2=$1 status=$2 progress=$3 bay=$4
  cat >"$scenario.new" <<EOF
# Demo of scripts/run.sh: two enclosures among ordinary disks.
drive 0 disk
drive 1 enclosure
  status $status
  progress $progress
  hdd 1 connected main
  hdd 2 $hdd2
  bay 1 $bay
drive 2 missing
drive 3 enclosure
  status normal
  hdd 1 connected main
  hdd 2 connected
EOF
  mv "$scenario.new" "$scenario"
}

say() { echo "[$(date +%H:%M:%S)] demo    $*"; }
pause() { sleep "$(awk "BEGIN { print $1 / $speed }")"; }

watcher=""
timeline=""
cleanup() {
  trap - INT TERM EXIT
  [ -n "$timeline" ] && kill "$timeline" 2>/dev/null || true
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  say "removing the service"
  winrun "$(winpath "$bin/navlix-s.exe")" -u || true
  for _ in $(seq 1 60); do
    winrun sc query "NAVLIX MANAGER SERVICE" 2>/dev/null | grep -q STATE || break
    sleep 0.5
  done
  wineserver -k 2>/dev/null || true
  say "done"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

stage "connected" normal 0 ok
rm -f "$events"
say "preparing the Wine prefix $prefix"
winrun reg add "$key" /v Simulator /t REG_SZ /d "$(winpath "$scenario")" /f >/dev/null
winrun reg add "$key" /v EventCopy /t REG_SZ /d "$(winpath "$events")" /f >/dev/null
winrun reg add "$key" /v Interval /t REG_DWORD /d 3000 /f >/dev/null
# Never let the demo shut anything down, never mail.
winrun reg add "$key" /v TempShtDwn /t REG_DWORD /d 0 /f >/dev/null
winrun reg add "$key" /v MailEnable /t REG_DWORD /d 0 /f >/dev/null

say "installing and starting navlix-s (navlix-s.exe -i)"
winrun "$(winpath "$bin/navlix-s.exe")" -i

total=$(awk "BEGIN { print int(93 / $speed) + 3 }")
winrun "$(winpath "$bin/kovan-watch.exe")" --events "$(winpath "$events")" --seconds "$total" &
watcher=$!

(
  pause 12; say "hard disk 2 of PhysicalDrive1 fails"
  stage "connected error" degrading 0 ok
  pause 15; say "the disk is replaced; the rebuild starts"
  stage "connected rebuilding" rebuilding 20% ok
  for p in 40 60 80 90; do pause 6; stage "connected rebuilding" rebuilding "$p%" ok; done
  pause 3; say "the rebuild has ended"
  stage "connected" normal 0 ok
  pause 12; say "the case of PhysicalDrive1 reports a temperature fault"
  stage "connected" normal 0 "temp-error temp 62"
  pause 15; say "the temperature is normal again"
  stage "connected" normal 0 ok
  pause 12
) &
timeline=$!
wait "$timeline" || true
timeline=""

if [ -f "$top/scripts/run-tray.sh" ]; then
  say "starting the tray program (scripts/run-tray.sh)"
  KOVAN_BUILD_DIR="$build" KOVAN_WINE_PREFIX="$prefix" KOVAN_SCENARIO="$scenario" KOVAN_EVENTS="$events" \
    bash "$top/scripts/run-tray.sh" || say "run-tray.sh ended with $?"
fi
wait "$watcher" 2>/dev/null || true
watcher=""
