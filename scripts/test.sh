#!/usr/bin/env bash
# The test command: installs what is missing, builds both configurations and
# runs every test (native under ASan/UBSan, Windows under Wine).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KOVAN_BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
jobs=${KOVAN_JOBS:-$(nproc)}
status=0
log=$(mktemp)
(cd "$build/native" && ctest -j "$jobs" --output-on-failure --timeout 900) 2>&1 | tee "$log" || true
[ "${PIPESTATUS[0]}" = 0 ] || status=1
(cd "$build/windows" && ctest -j "$jobs" --output-on-failure --timeout 900) 2>&1 | tee -a "$log" || true
[ "${PIPESTATUS[0]}" = 0 ] || status=1
# Leave no Wine or X server of this build behind.
"$top/tests/e2e/service/stop-prefix.sh" "$build/windows/wineprefix"
# One closing line for both runs.
total=0 failed=0
while read -r f t; do total=$((total + t)); failed=$((failed + f)); done < <(
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log")
rm -f "$log"
[ "$total" -gt 0 ] || status=1
echo
echo "$((total - failed)) passed, $failed failed"
exit $status
