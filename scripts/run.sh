#!/usr/bin/env bash
# The main job: a demo of the service and its tray program on two simulated
# enclosures, under Wine. It builds the programs it needs (not the tests),
# installs and starts the service on the enclosure simulator, starts the
# tray program beside it and plays a timeline of about a minute and a half:
#
#    0 s  both enclosures normal: PhysicalDrive1 (RAID1) and PhysicalDrive3
#         (RAID0+1); PhysicalDrive0 is an ordinary disk
#   12 s  hard disk 2 of PhysicalDrive1 fails: the array degrades
#   27 s  the disk is replaced: the rebuild runs, 20 % ... 90 %
#   54 s  the rebuild ends: normal again
#   66 s  a temperature fault in the case bay of PhysicalDrive1's HDD1
#   81 s  the temperature is normal again
#   93 s  end
#
# It prints every event the service writes, the summary a pipe client sees
# (kovan-watch, which polls the pipe like the tray program) and what the
# tray program shows, takes a picture of every phase and makes a contact
# sheet of them in build/artifacts/. At the end, or on Ctrl+C, it closes the
# tray program, removes the service and the demo's registry values, and
# leaves nothing running.
#
#   scripts/run.sh [--lang en|ja] [--edition manager|monitor] [--speed N] [--interactive]
#   scripts/run.sh --help
#
#   --lang ja         everything in Japanese: the windows and the event texts
#   --edition monitor the monitor edition: pelkar-s and, once it is built,
#                     its tray program pelkar-u
#   --speed N         plays the timeline N times as fast (1 by default)
#   --interactive     after the timeline, the service and the tray program
#                     keep running on the scenario file, which it names:
#                     edit it and watch, Ctrl+C ends
#   --help            prints this text
#
# The same through the environment: KOVAN_DEMO_LANG, KOVAN_DEMO_EDITION,
# KOVAN_DEMO_SPEED, KOVAN_DEMO_INTERACTIVE=1. Also KOVAN_BUILD_DIR (the build
# tree, build/ by default) and KOVAN_JOBS (parallel build jobs). With DISPLAY
# set, the windows open on that display, in a Wine desktop window; without
# it, on a private Xvfb.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
lang=${KOVAN_DEMO_LANG:-en}
edition=${KOVAN_DEMO_EDITION:-manager}
speed=${KOVAN_DEMO_SPEED:-1}
interactive=${KOVAN_DEMO_INTERACTIVE:-0}
# The whole comment above is the usage: --help prints it and exits 0; a
# wrong option or value is named on standard error, with the exit code 2.
usage() { sed -n '2,/^[^#]/{/^#/!q;s/^# \{0,1\}//p}' "$0"; }
bad() {
  echo "run.sh: $*" >&2
  echo "Usage: scripts/run.sh [--lang en|ja] [--edition manager|monitor] [--speed N] [--interactive]" >&2
  echo "(scripts/run.sh --help tells more)" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  opt=$1 value=""
  case "$opt" in
    --*=*) value=${opt#*=} opt=${opt%%=*} ;;
  esac
  case "$opt" in
    --lang | --edition | --speed)
      if [ "$1" = "$opt" ]; then
        [ $# -ge 2 ] || bad "$opt needs a value"
        value=$2
        shift
      fi
      [ -n "$value" ] || bad "$opt needs a value"
      case "$opt" in
        --lang) lang=$value ;;
        --edition) edition=$value ;;
        --speed) speed=$value ;;
      esac
      ;;
    --interactive)
      [ "$1" = "$opt" ] || bad "$opt takes no value"
      interactive=1
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    *) bad "unknown option: $1" ;;
  esac
  shift
done
case "$lang" in en | ja) ;; *) bad "unknown language: $lang (en or ja)" ;; esac
case "$edition" in
  manager | navlix) edition=manager ;;
  monitor | pelkar) edition=monitor ;;
  *) bad "unknown edition: $edition (manager or monitor)" ;;
esac
[[ $speed =~ ^[0-9]+([.][0-9]+)?$ ]] && awk -v s="$speed" 'BEGIN { exit !(s > 0) }' ||
  bad "the speed must be a number greater than 0, not: $speed"
case "$interactive" in 0 | 1) ;; *) bad "KOVAN_DEMO_INTERACTIVE must be 0 or 1, not: $interactive" ;; esac

say() { echo "[$(date +%H:%M:%S)] demo    $*"; }
tray_say() { echo "[$(date +%H:%M:%S)] tray    $*"; }

# --- Packages and programs ---------------------------------------------------
"$top/scripts/deps.sh"
mkdir -p "${KOVAN_BUILD_DIR:-$top/build}"
build=$(cd "${KOVAN_BUILD_DIR:-$top/build}" && pwd)
demo="$build/demo"
artifacts="$build/artifacts"
bin="$build/windows/bin"
mkdir -p "$demo" "$artifacts"
buildlog="$demo/build.log"
jobs=${KOVAN_JOBS:-$(nproc)}

if [ "$edition" = manager ]; then
  service=navlix-s tray=navlix-u watch=kovan-watch
  key='HKEY_LOCAL_MACHINE\SOFTWARE\TORVENIX DEVICE, INC.\NAVLIX\NAVLIX MON'
  service_name="NAVLIX MANAGER SERVICE"
else
  service=pelkar-s tray=pelkar-u watch=kovan-watch-pelkar
  key='HKEY_LOCAL_MACHINE\SOFTWARE\TORVENIX DEVICE,INC.\PELKAR\PELKAR MON'
  service_name="PELKAR MONITOR SERVICE"
fi

# The Windows build as the test command configures it; only the programs of
# the chosen edition and the watcher are built.
: >"$buildlog"
started=$SECONDS
if [ ! -f "$build/windows/CMakeCache.txt" ]; then
  say "configuring the Windows build (build log: $buildlog)"
  if ! cmake -S "$top" -B "$build/windows" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" >>"$buildlog" 2>&1; then
    say "configuring failed; the end of $buildlog:"
    tail -n 20 "$buildlog"
    exit 1
  fi
fi
targets=("$service" "$watch")
if [ "$edition" = manager ] || cmake --build "$build/windows" --target help 2>/dev/null | grep -qw "$tray"; then
  targets+=("$tray")
fi
say "building ${targets[*]} (build log: $buildlog)"
if ! cmake --build "$build/windows" -j "$jobs" --target "${targets[@]}" >>"$buildlog" 2>&1; then
  say "the build failed; the end of $buildlog:"
  tail -n 30 "$buildlog"
  exit 1
fi
warnings=$(grep -c 'warning:' "$buildlog" || true)
if [ "$warnings" -gt 0 ]; then
  say "built in $((SECONDS - started)) s, with $warnings warning(s): see $buildlog"
else
  say "built in $((SECONDS - started)) s"
fi

# --- Wine ---------------------------------------------------------------------
prefix="$demo/wineprefix"
scenario="$demo/scenario.txt"
events="$demo/events.txt"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ "$lang" = ja ]; then wine_locale=ja_JP.UTF-8; else wine_locale=C.UTF-8; fi
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# Every Wine process in a session of its own, so that Ctrl+C reaches only
# this script, which then ends them in order; the wait is interruptible.
wn() {
  LC_ALL=$wine_locale setsid wine "$@" &
  wait $!
}
watchwin() { wn "$bin/$watch.exe" window "$@" 2>/dev/null; }
# The processes of the demo's prefix still running (Wine's and ours).
leftovers() {
  local pid
  for pid in $(grep -lsz "^WINEPREFIX=$prefix\$" /proc/[0-9]*/environ | cut -d/ -f3); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in *.exe | wine* | Xvfb) echo "$pid" ;; esac
  done
}

xvfb=""
watcher=""
tray_pid=""
sleeper=""
service_installed=0
cleanup() {
  local status=$?
  # Whatever happens to the console now (a closed pipe, a second Ctrl+C),
  # the cleaning goes on to the end.
  trap '' INT TERM PIPE
  trap - EXIT
  set +e
  echo
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  if [ -n "$tray_pid" ]; then
    say "closing the tray program ($tray.exe -c)"
    LC_ALL=$wine_locale timeout 60 setsid wine "$bin/$tray.exe" -c >/dev/null 2>&1 || true
    for _ in $(seq 1 40); do kill -0 "$tray_pid" 2>/dev/null || break; sleep 0.25; done
  fi
  if [ "$service_installed" = 1 ]; then
    say "removing the service ($service.exe -u)"
    LC_ALL=$wine_locale timeout 120 setsid wine "$bin/$service.exe" -u >/dev/null 2>&1 || true
    for _ in $(seq 1 60); do
      LC_ALL=$wine_locale timeout 30 setsid wine sc query "$service_name" 2>/dev/null | grep -q STATE || break
      sleep 0.5
    done
  fi
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  if [ -f "$prefix/system.reg" ]; then
    say "removing the demo's registry values"
    remove_values
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    for _ in $(seq 1 40); do kill -0 "$xvfb" 2>/dev/null || break; sleep 0.25; done
  fi
  local left
  for _ in $(seq 1 20); do
    left=$(leftovers | wc -l)
    [ "$left" -gt 0 ] || break
    sleep 0.5
  done
  if [ "$left" -gt 0 ]; then
    say "done, but $left process(es) of the demo's prefix still run:" \
      "$(for p in $(leftovers); do echo "$p ($(cat "/proc/$p/comm" 2>/dev/null))"; done | paste -sd ' ' -)"
  else
    say "done: nothing of the demo is left running"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
trap 'exit 141' PIPE

# The registry values of the demo, set in one go (and removed in one go).
import_reg() {
  local file="$demo/values.reg"
  { echo REGEDIT4; echo; cat; } >"$file"
  LC_ALL=$wine_locale setsid wine regedit /S "$(winpath "$file")" >/dev/null 2>&1 &
  wait $! || true
}
regstr() { local v=${1//\\/\\\\}; echo "\"$v\""; }
set_values() {
  import_reg <<EOF
[$key]
"Simulator"=$(regstr "$(winpath "$scenario")")
"EventCopy"=$(regstr "$(winpath "$events")")
"Interval"=dword:00000bb8
"Device"=dword:0000000a
$(if [ "$edition" = manager ]; then printf '"TempShtDwn"=dword:00000000\n"MailEnable"=dword:00000000'; fi)

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="navlix"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"navlix"="1024x768"
EOF
}
remove_values() {
  import_reg <<EOF
[$key]
"Simulator"=-
"EventCopy"=-
"Interval"=-
"Device"=-
"TempShtDwn"=-
"MailEnable"=-

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"=-

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"navlix"=-
EOF
}

# The simulated machine, from docs/scenarios/demo.scn with drive 1's array
# status, rebuild progress, hard disk 2 and case bay 1 as given; the
# simulator notices a changed file within about a second.
stage() {
  local status=$1 progress=$2 hdd2=$3 bay1=$4
  {
    echo "# The demo's simulated machine, written by scripts/run.sh from"
    echo "# docs/scenarios/demo.scn. Edit and save it while the service runs: the"
    echo "# next monitoring pass sees the change (format: docs/simulator.md)."
    awk -v status="$status" -v progress="$progress" -v hdd2="$hdd2" -v bay1="$bay1" '
      /^drive / { drive = $2 }
      drive == 1 && $1 == "status" { print "  status " status; if (progress != "") print "  progress " progress; next }
      drive == 1 && $1 == "hdd" && $2 == 2 {
        i = index($0, " model "); print "  hdd 2 " hdd2 (i ? substr($0, i) : ""); next }
      drive == 1 && $1 == "bay" && $2 == 1 && bay1 != "" { print "  bay 1 " bay1; next }
      { print }' "$top/docs/scenarios/demo.scn"
  } >"$scenario.new"
  mv "$scenario.new" "$scenario"
}
healthy_bay="status 00 fan 225 fan2 225 temp 36 v12 197 v5 186"

say "$edition edition, $([ "$lang" = ja ] && echo Japanese || echo English), speed $speed; Wine prefix $prefix"
wineserver -k 2>/dev/null || true
if [ ! -f "$prefix/system.reg" ]; then
  say "making the Wine prefix (once)"
  LC_ALL=$wine_locale wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
"$top/tools/wine-prefix-setup" "$prefix"
stage normal "" "connected mirror" ""
rm -f "$events"
set_values
# The desktop setting holds from the prefix's next session on.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

if [ -z "${DISPLAY:-}" ]; then
  if started_x=$("$top/tools/start-xvfb" 1024x768x24); then
    export DISPLAY=${started_x%% *}
    xvfb=${started_x##* }
    say "no display set: the windows are on a private Xvfb ($DISPLAY)"
  else
    say "no display set and no Xvfb could be started"
    exit 1
  fi
else
  say "the windows open on $DISPLAY, in the Wine desktop window \"navlix\""
fi

say "installing and starting $service ($service.exe -i)"
service_installed=1
wn "$bin/$service.exe" -i >/dev/null 2>&1 || { say "$service.exe -i failed"; exit 1; }

LC_ALL=$wine_locale setsid wine "$bin/$watch.exe" --events "$(winpath "$events")" &
watcher=$!

have_tray=0
if [ -f "$bin/$tray.exe" ]; then
  have_tray=1
  tray_say "starting $tray.exe"
  LC_ALL=$wine_locale setsid wine "$bin/$tray.exe" >/dev/null 2>&1 &
  tray_pid=$!
  if watchwin wait 90 tray; then
    tray_say "$tray.exe shows its icon in the taskbar's notification area"
  else
    tray_say "$tray.exe did not show its first report within 90 s"
  fi
else
  say "the monitor edition's tray program $tray.exe is not built yet (no CMake target $tray):" \
    "$service.exe runs alone, no tray pictures"
fi

# --- Pictures -------------------------------------------------------------------
tag="$edition-$lang"
rm -f "$artifacts/demo-$tag"-*.png "$artifacts/demo-$tag.png"
pictures=()  # "file|caption"
desk=""      # the Wine desktop's X window; the root window of a private Xvfb
find_desktop() {
  if [ -n "$xvfb" ]; then desk=root; return; fi
  desk=$(xdotool search --name '^navlix - Wine desktop$' 2>/dev/null | head -n 1 || true)
  [ -n "$desk" ] || desk=root
}
capture() { # FILE [CROP]
  local file=$1 crop=${2:-}
  [ -n "$desk" ] || find_desktop
  import -display "$DISPLAY" -window "$desk" ${crop:+-crop "$crop" +repage} "$file" 2>/dev/null
}
picture() { # NAME CAPTION WINDOW(status|error)
  local file="$artifacts/demo-$tag-$1.png" rect
  rect=$(watchwin rect "$3") || { tray_say "no $3 window to take a picture of"; return 0; }
  set -- "$1" "$2" $rect
  capture "$file" "${5}x${6}+$(( $3 < 0 ? 0 : $3 ))+$(( $4 < 0 ? 0 : $4 ))" && pictures+=("$file|$2")
}
# The tray icon's place: the middle of the dark pixels in the notification
# area at the desktop's bottom right.
icon_centre() {
  local shot="$demo/notify.png"
  capture "$shot" 200x22+824+746 || return 1
  convert "$shot" txt:- 2>/dev/null | awk -F'[,:() ]+' '
    NR > 1 && $4 + $5 + $6 < 150 { if (!n++ || $1 < x0) x0 = $1; if ($1 > x1) x1 = $1; if (!m++ || $2 < y0) y0 = $2; if ($2 > y1) y1 = $2 }
    END { if (n) print 824 + int((x0 + x1) / 2), 746 + int((y0 + y1) / 2); else exit 1 }'
}
pointer() { # X Y on the Wine desktop
  if [ "$desk" = root ]; then
    xdotool mousemove "$1" "$2" 2>/dev/null || true
  else
    xdotool mousemove --window "$desk" "$1" "$2" 2>/dev/null || true
  fi
}
# The pointer rests on the tray icon until its tooltip shows; the picture
# is the desktop's bottom right corner, twice the size.
tooltip_picture() { # NAME CAPTION
  local file="$artifacts/demo-$tag-$1.png" xy
  xy=$(icon_centre) || { tray_say "the tray icon was not found for the tooltip"; return 0; }
  pointer $((${xy% *} - 3)) "${xy#* }"
  pointer "${xy% *}" "${xy#* }"
  sleep 2
  capture "$file" 320x120+704+648 && mogrify -scale 200% "$file" && pictures+=("$file|$2")
  pointer 512 8
}
# The status window on the left, an open error dialog beside it, so that
# neither hides the other (as the operator would drag them).
arrange() {
  local rect
  rect=$(watchwin rect status) || return 0
  set -- $rect
  watchwin move status 16 40 || true
  watchwin move error $((16 + $3 + 16)) 40 || true
}
# Waits for what the tray program shows; says so when it does not come.
tray_wait() { # SECONDS WHAT CONDITION...
  local seconds=$1 what=$2
  shift 2
  watchwin wait "$seconds" "$@" || { tray_say "the tray program did not show $what within $seconds s"; return 1; }
}
error_dialog() {
  local text
  text=$(watchwin error-text | tr -d '\r' | sed '/^$/d' | paste -sd ' ' -)
  tray_say "error dialog open: $text"
}
# A fault that opens the error dialog: its text and picture, then the status
# window (which the tray program has shown) with the faulty item selected,
# then the tooltip.
fault_pictures() { # NAME WHAT ITEM PATH CONDITION...
  local name=$1 what=$2 item=$3 path=$4
  shift 4
  tray_wait 40 "its error dialog" error || return 0
  error_dialog
  arrange
  picture "$name-error" "$what: the error dialog" error
  show_item "$path" "$@"
  picture "$name" "$what: $item selected" status
  tooltip_picture "$name-tip" "$what: the tooltip"
}
show_item() { # PATH CONDITION...: the status window with a tree item selected
  tray_wait 30 "the status window" status || return 0
  arrange
  watchwin select "$1" || tray_say "the status window has no item $1"
  shift
  tray_wait 30 "the item's details" "$@" || true
}

# --- The timeline ----------------------------------------------------------------
t0=$(date +%s.%N)
at() { # waits for second $1 of the timeline (scaled by the speed)
  local left
  left=$(awk -v t0="$t0" -v t="$1" -v s="$speed" -v now="$(date +%s.%N)" 'BEGIN { d = t0 + t / s - now; print (d > 0 ? d : 0) }')
  sleep "$left" &
  sleeper=$!
  wait "$sleeper" || true
  sleeper=""
}

say "the timeline starts: both enclosures are normal"
if [ "$have_tray" = 1 ]; then
  watchwin show-status || true
  show_item 0 text 1025 PhysicalDrive1
  picture 01-normal "normal: PhysicalDrive1 selected" status
  tooltip_picture 01-normal-tip "normal: the tray icon's tooltip"
  watchwin hide-status || true
fi

at 12
say "hard disk 2 of PhysicalDrive1 fails"
stage degrading "" "connected mirror error" ""
if [ "$have_tray" = 1 ]; then
  fault_pictures 02-failed "disk failed" "HDD2 of PhysicalDrive1" 0.1 text 1025 HDD2
  capture "$artifacts/demo-$tag-02-desktop.png" && pictures+=("$artifacts/demo-$tag-02-desktop.png|disk failed: the desktop")
fi

at 27
say "the disk is replaced; the rebuild starts at 20 %"
stage rebuilding 20% "connected mirror rebuilding" ""
if [ "$have_tray" = 1 ]; then
  tray_wait 40 "the end of the disk error" no-error && tray_say "the error dialog has closed itself: nothing is wrong any more"
  show_item 0 text 1023 "19.92" shown 1007
  picture 03-rebuild "rebuilding: 20 % reads 19.92 % (51/256)" status
  tooltip_picture 03-rebuild-tip "rebuilding: the tooltip"
fi
for step in "33 40" "39 60" "45 80" "51 90"; do
  at "${step% *}"
  say "the rebuild has reached ${step#* } %"
  stage rebuilding "${step#* }%" "connected mirror rebuilding" ""
done
if [ "$have_tray" = 1 ]; then
  tray_wait 20 "90 % (89.84 %)" text 1023 "89.84" && picture 04-rebuild-90 "rebuilding: 90 % reads 89.84 % (230/256)" status
fi

at 54
say "the rebuild has ended"
stage normal "" "connected mirror" ""
if [ "$have_tray" = 1 ]; then
  tray_wait 40 "the end of the rebuild" hidden 1007 && picture 05-rebuilt "rebuilt: normal again" status
  watchwin hide-status || true
fi

at 66
say "the case bay of PhysicalDrive1's HDD1 reports a temperature fault (62 C)"
stage normal "" "connected mirror" "temp-error fan 225 fan2 225 temp 62 v12 197 v5 186"
if [ "$have_tray" = 1 ]; then
  fault_pictures 06-temperature "temperature fault" "the CASE of HDD1" 0.0.0 text 1019 RPM
fi

at 81
say "the temperature is normal again"
stage normal "" "connected mirror" "$healthy_bay"
if [ "$have_tray" = 1 ]; then
  tray_wait 40 "the end of the temperature fault" no-error && tray_say "the error dialog has closed itself"
  show_item 0 text 1025 PhysicalDrive1
  picture 07-normal "normal again: PhysicalDrive1" status
  tooltip_picture 07-normal-tip "normal again: the tooltip"
fi

at 93
say "the timeline has ended"

if [ ${#pictures[@]} -gt 0 ]; then
  sheet="$artifacts/demo-$tag.png"
  args=()
  # montage reads % in a label as an escape: %% is a percent sign.
  for p in "${pictures[@]}"; do
    caption=${p#*|}
    args+=(-label "${caption//%/%%}" "${p%%|*}")
  done
  if montage -font DejaVu-Sans -pointsize 13 "${args[@]}" -tile 3x -geometry '560x420>+8+8' \
    -title "$service and $tray, $([ "$lang" = ja ] && echo Japanese || echo English)" "$sheet" 2>/dev/null; then
    say "${#pictures[@]} pictures in $artifacts/demo-$tag-*.png; contact sheet: $sheet"
  else
    say "${#pictures[@]} pictures in $artifacts/demo-$tag-*.png (no contact sheet: montage failed)"
  fi
fi

if [ "$interactive" = 1 ]; then
  say "interactive: the service and the tray program keep running on the scenario file"
  say "  $scenario"
  say "edit and save it (for example drive 1's \"status normal\" to \"status degrading\" and its"
  say "\"hdd 2 connected mirror\" to \"hdd 2 connected mirror error\"): within a monitoring interval"
  say "(3 s) the pipe summary below and the tray program show it. Ctrl+C ends the demo."
  while :; do
    sleep 3600 &
    sleeper=$!
    wait "$sleeper" || true
  done
fi
