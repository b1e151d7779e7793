#!/usr/bin/env bash
# The soak run: the real navlix-s.exe under Wine, installed as a service in a
# prefix of its own, on a simulated enclosure scenario that changes every few
# seconds, polled by twenty tray-like clients and disturbed by abusive ones,
# mailing its notifications to the real SMTP server of the mail peers on
# loopback. Prints the figures and exits non-zero on a crash, a lost
# notification, a request answered wrongly, or memory or handles growing
# past their bounds (tests/soak/win32/soak.cc).
#
#   scripts/soak.sh [MINUTES]        (default 30)
#
# KOVAN_SOAK_DIR is the run's folder (default build/windows/soak): copies of
# the programs (so a rebuild during a long run leaves them alone), the Wine
# prefix, the mail peers, the scenario and the service's event copy.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
# The system's interpreter, the one the build pins (CMakeLists.txt).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
minutes=${1:-30}
build=${KOVAN_SOAK_BUILD:-${KOVAN_BUILD_DIR:-$top/build}/windows}
dir=${KOVAN_SOAK_DIR:-$build/soak}
jobs=${KOVAN_JOBS:-$(nproc)}
peers=$top/tests/mail_peers/peers.py
if [ -z "${KOVAN_SOAK_NO_BUILD:-}" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" >/dev/null
  fi
  cmake --build "$build" -j "$jobs" --target navlix-s soak-navlix >/dev/null
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# A run that was cut short may have left its service and peers running.
"$top/tests/e2e/service/stop-prefix.sh" "$dir/wineprefix"
"$python" "$peers" stop "$dir/mail-peers" 2>/dev/null || true
rm -rf "$dir/bin"
mkdir -p "$dir/bin"
cp "$build/bin/navlix-s.exe" "$build/tests/soak/soak-navlix.exe" "$dir/bin/"

# The peers must outlive the run: a mail lost with them is no fault of the
# service's, but the run has not shown what it should.
peers_alive() {
  local name pid ok=0
  for name in smtp pop3; do
    pid=$(cat "$dir/mail-peers/$name.pid" 2>/dev/null) || continue
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "soak: the mail peer $name (process $pid) ended during the run"
      ok=1
    fi
  done
  return $ok
}
cleanup() {
  "$top/tests/e2e/service/stop-prefix.sh" "$dir/wineprefix"
  "$python" "$peers" stop "$dir/mail-peers" || true
}
trap cleanup EXIT
"$python" "$peers" start "$dir/mail-peers"
# WINEDEBUG chosen here: the runner passes the output through as it comes.
status=0
KOVAN_MAIL_PEERS="$dir/mail-peers" WINEDEBUG=-all "$top/tools/wine-run" --prefix "$dir/wineprefix" \
  "$dir/bin/soak-navlix.exe" --minutes "$minutes" --bin "Z:$dir/bin" --work "Z:$dir" ${KOVAN_SOAK_ARGS:-} || status=$?
peers_alive || status=1
exit $status
