#!/usr/bin/env bash
# Ends the Wine server of a test prefix and the Xvfb server that the Wine
# runner started for it (its process id is in the X lock file).
prefix=$1
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
if [ -f "$prefix/.kovan-display" ]; then
  n=$(cut -c2- "$prefix/.kovan-display")
  if [ -f "/tmp/.X$n-lock" ]; then
    pid=$(tr -d ' ' <"/tmp/.X$n-lock")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  fi
  rm -f "$prefix/.kovan-display"
fi
exit 0
