#!/usr/bin/env bash
# Ends the Wine server of a test prefix and the Xvfb server that the Wine
# runner started for it (its process id is in the prefix's .kovan-xvfb).
prefix=$1
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
if [ -f "$prefix/.kovan-xvfb" ]; then
  pid=$(cat "$prefix/.kovan-xvfb")
  # Only while that process is still an X server: the number may have been
  # given to another process since.
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 100); do
      [ -e "/proc/$pid" ] || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  fi
fi
rm -f "$prefix/.kovan-display" "$prefix/.kovan-xvfb"
exit 0
