#!/usr/bin/env bash
# Pictures of the status window with each kind of tree item selected, in
# English and Japanese, from the demonstration program on its in-memory
# scenario (or, with --program, from any program that takes the same
# --select/--ready arguments).
#
#   take_screenshots.sh BUILD_DIR OUT_DIR
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"; out=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../../.." && pwd)
prefix=$build/wineprefix
exe=$build/bin/navlix-status-demo.exe
mkdir -p "$out"
run() { "$top/tools/wine-run" --prefix "$prefix" --display "$@"; }
# Item keys: kind | enclosure << 8 | bay << 16 | status byte index << 24.
shots="drive-rebuilding:0 hdd-main:00000001 hdd-rebuilding:00010001 case:00000002
drive-degrading:100 hdd-failed:00010101 hdd-mirror:00020101 case-fault:01010102"
for lang in en ja; do
  for shot in $shots; do
    name=${shot%%:*}
    key=${shot#*:}
    ready=$out/.ready
    rm -f "$ready"
    if [ "$lang" = ja ]; then export LC_ALL=ja_JP.UTF-8; else unset LC_ALL; fi
    run explorer "/desktop=status,520x460" "Z:${exe//\//\\}" \
      --select "$key" --ready "Z:${ready//\//\\}" &
    pid=$!
    for _ in $(seq 1 300); do
      if [ -f "$ready" ]; then break; fi
      sleep 0.1
    done
    sleep 0.5
    disp=$(cat "$prefix/.kovan-display")
    import -display "$disp" -window root -crop 520x460+0+0 "$out/status-$lang-$name.png"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
done
unset LC_ALL
ls "$out"
