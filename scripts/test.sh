#!/usr/bin/env bash
# The test command: installs what is missing, builds both configurations and
# runs every test (native under ASan/UBSan, Windows under Wine).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
# The system's interpreter, the one the build pins (CMakeLists.txt).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
# The run keeps every process it starts below itself (a child subreaper) and
# marks them in their environment, so that its closing step finds whatever
# outlived the tests, and only that.
run=${KOVAN_TEST_RUN:-}
if [ "${run%%.*}" != "$$" ]; then
  export KOVAN_TEST_RUN=$$.$(date +%s%N)
  if command -v "$python" >/dev/null; then exec "$python" "$top/tools/leftovers" subreaper bash "$0" "$@"; fi
fi
build=${KOVAN_BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
jobs=${KOVAN_JOBS:-$(nproc)}
status=0
log=$(mktemp)
# The fuzz targets' corpora are replayed by the native build (a plain
# driver) and once more under libFuzzer in the fuzz build.
configs=(native windows)
if command -v clang++-14 >/dev/null; then
  "$top/scripts/fuzz.sh" --build
  configs+=(fuzz)
fi
# Every ctest run through tee into the log: the run fails when either ctest
# or its tee does (a log that could not be written counts nothing).
for config in "${configs[@]}"; do
  only=()
  [ "$config" != fuzz ] || only=(-R '^fuzz\.')
  set +e
  (cd "$build/$config" && ctest -j "$jobs" "${only[@]}" --output-on-failure --timeout 900) 2>&1 | tee -a "$log"
  codes=("${PIPESTATUS[@]}")
  set -e
  [ "${codes[0]}" = 0 ] && [ "${codes[1]}" = 0 ] || status=1
done
# Leave no Wine or X server of this build behind, nor any other process.
"$top/tests/e2e/service/stop-prefix.sh" "$build/windows/wineprefix"
"$python" "$top/tools/leftovers" check $$ || status=1
# One closing line for every run.
total=0 failed=0
while read -r f t; do total=$((total + t)); failed=$((failed + f)); done < <(
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log")
rm -f "$log"
[ "$total" -gt 0 ] || status=1
echo
echo "$((total - failed)) passed, $failed failed"
exit $status
