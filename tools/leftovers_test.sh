#!/usr/bin/env bash
# The closing check of the test command: it names and ends what a run left
# behind (orphans re-parented to the run, processes carrying the run's
# marker) and nothing else on the machine.
set -u
tool=$(cd "$(dirname "$0")" && pwd)/leftovers
# The system's interpreter, the one the build pins (CMakeLists.txt).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
marker=leftovers-test.$$.$RANDOM
fail() { echo "FAIL: $*"; status=1; }
status=0
# Outside the run: one with the run's marker, one of somebody else.
KOVAN_TEST_RUN=$marker setsid sleep 302 </dev/null >/dev/null 2>&1 &
marked=$!
setsid sleep 303 </dev/null >/dev/null 2>&1 &
other=$!
out=$(KOVAN_TEST_RUN=$marker "$python" "$tool" subreaper bash -c '
  setsid sleep 300 </dev/null >/dev/null 2>&1 &                      # its parent ends at once
  (env -u KOVAN_TEST_RUN setsid sleep 301 </dev/null >/dev/null 2>&1 &) # orphaned, without the marker
  (sleep 1 </dev/null >/dev/null 2>&1 &)                              # ends within the grace period
  "$1" "$0" check --grace 5 $$
  echo "exit $?"' "$tool" "$python")
echo "$out"
case "$out" in *"exit 1") ;; *) fail "the check did not fail the run" ;; esac
named=$(echo "$out" | sed -n 's/^  [0-9]* //p' | sort | tr '\n' ' ')
[ "$named" = "sleep 300 sleep 301 sleep 302 " ] || fail "named: $named"
wait "$marked" 2>/dev/null
kill -0 "$marked" 2>/dev/null && fail "the marked process still runs"
kill -0 "$other" 2>/dev/null || fail "somebody else's process was ended"
kill "$other" 2>/dev/null
wait "$other" 2>/dev/null
# A run that leaves nothing passes.
clean=$(KOVAN_TEST_RUN=$marker.clean "$python" "$tool" subreaper bash -c '(sleep 0.2 &); "$1" "$0" check --grace 5 $$; echo "exit $?"' "$tool" "$python")
[ "$clean" = "exit 0" ] || fail "a clean run was failed: $clean"
[ "$status" = 0 ] && echo "PASS"
exit $status
