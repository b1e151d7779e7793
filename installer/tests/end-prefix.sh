#!/usr/bin/env bash
# Ends what runs for a Wine prefix: its Wine server, and the X servers the
# Wine runner started for it. Those are found by the WINEPREFIX they were
# started with: not every machine keeps the X lock files that name them.
prefix=$(cd "$1" 2>/dev/null && pwd) || exit 0
top=$(cd "$(dirname "$0")/../.." && pwd)
"$top/tests/e2e/service/stop-prefix.sh" "$prefix"
for pid in $(pgrep -x Xvfb); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
    kill "$pid" 2>/dev/null
  fi
done
exit 0
