#!/usr/bin/env bash
# The package as someone trying it under Wine installs it: in a prefix that
# did not exist a moment ago, made with wineboot, whose first session has
# ended (wineserver -w) before msiexec starts, as the README says. The
# install exits 0 with the service running, and the removal exits 0 with
# the service gone. (Started while that first session still runs, msiexec
# exits 91 and leaves a stopped service registered.)
#
#   new-prefix-install.sh PACKAGE PREFIX "SERVICE NAME"
set -u
package=$1 prefix=$2 service=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
status=0
fail() { echo "FAIL: $*"; status=1; }
"$top/installer/tests/end-prefix.sh" "$prefix"
rm -rf "$prefix"
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY
log=$prefix/install.log
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
state() { wine sc query "$service" 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'; }
# Polls for the service's state (none: no such service) with a generous deadline.
wait_state() {
  local want=$1
  for _ in $(seq 1 120); do
    [ "$(state)" = "$want" ] && return 0
    sleep 0.5
  done
  return 1
}

# The prefix, and the end of its first session.
wineboot -i >/dev/null 2>&1
wineserver -w

wine msiexec /i "$(winpath "$package")" /qn /l*v "$(winpath "$log")" >/dev/null 2>&1
code=$?
if [ "$code" = 0 ]; then
  echo "msiexec /i exited 0"
else
  fail "msiexec /i exited $code; the end of its log:"
  tr -d '\r' <"$log" 2>/dev/null | tail -n 30
fi
wait_state 4 || fail "the service is not running (state '$(state)')"

wine msiexec /x "$(winpath "$package")" /qn /l*v "$(winpath "$prefix/remove.log")" >/dev/null 2>&1
code=$?
[ "$code" = 0 ] || fail "msiexec /x exited $code"
wait_state "" || fail "the service is still there after the removal (state '$(state)')"

"$top/installer/tests/end-prefix.sh" "$prefix"
[ "$status" = 0 ] && { echo PASS; rm -rf "$prefix"; }
exit $status
