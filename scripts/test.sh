#!/usr/bin/env bash
# The test command: installs what is missing, builds both configurations and
# runs every test (native under ASan/UBSan, Windows under Wine).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
# The run keeps every process it starts below itself (a child subreaper) and
# marks them in their environment, so that its closing step finds whatever
# outlived the tests, and only that.
run=${KOVAN_TEST_RUN:-}
if [ "${run%%.*}" != "$$" ]; then
  export KOVAN_TEST_RUN=$$.$(date +%s%N)
  if command -v python3 >/dev/null; then exec python3 "$top/tools/leftovers" subreaper bash "$0" "$@"; fi
fi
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
# The fuzz targets' corpora once more, under libFuzzer in the fuzz build
# (the native build replays them with a plain driver).
if command -v clang++-14 >/dev/null; then
  "$top/scripts/fuzz.sh" --build
  (cd "$build/fuzz" && ctest -j "$jobs" -R '^fuzz\.' --output-on-failure --timeout 900) 2>&1 | tee -a "$log" || true
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
fi
# Leave no Wine or X server of this build behind, nor any other process.
"$top/tests/e2e/service/stop-prefix.sh" "$build/windows/wineprefix"
"$top/tools/leftovers" check $$ || status=1
# One closing line for both runs.
total=0 failed=0
while read -r f t; do total=$((total + t)); failed=$((failed + f)); done < <(
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log")
rm -f "$log"
[ "$total" -gt 0 ] || status=1
echo
echo "$((total - failed)) passed, $failed failed"
exit $status
