#!/usr/bin/env bash
# The demo's command line: --help prints the whole usage (every option the
# script takes, the environment variables) and exits 0; a wrong option or
# value is named on standard error and the exit code is 2, before anything
# is built or started.
set -u
run=$(cd "$(dirname "$0")/.." && pwd)/scripts/run.sh
status=0
fail() { echo "FAIL: $*"; status=1; }
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

for help in --help -h; do
  timeout 60 "$run" "$help" >"$out" 2>"$err"
  code=$?
  [ "$code" = 0 ] || fail "$help: exit $code"
  [ -s "$err" ] && fail "$help: wrote to standard error: $(cat "$err")"
  # Every option the parser knows, and every variable the script reads.
  for word in $(grep -oE '^ +(-[a-z-]+( \| -[a-z-]+)*)\)' "$run" | tr -s ' |)' '\n') \
    $(grep -oE '\$\{KOVAN_[A-Z_]+' "$run" | cut -c3- | sort -u); do
    grep -q -- "$word" "$out" || fail "$help: the usage does not mention $word"
  done
done

# Arguments, and a word the message on standard error must contain.
while IFS='|' read -r args named; do
  # shellcheck disable=SC2086
  timeout 60 "$run" $args >"$out" 2>"$err" </dev/null
  code=$?
  [ "$code" = 2 ] || fail "'$args': exit $code, not 2"
  grep -q -- "$named" "$err" || fail "'$args': standard error does not name '$named': $(cat "$err")"
  [ -s "$out" ] && fail "'$args': wrote to standard output: $(head -c 200 "$out")"
done <<'CASES'
--bogus|--bogus
--lang en extra|extra
--lang xx|xx
--lang|--lang
--lang=|--lang
--edition nowhere|nowhere
--edition=quiet|quiet
--speed 0|0
--speed fast|fast
--speed|--speed
--interactive=yes|--interactive
CASES
[ "$status" = 0 ] && echo PASS
exit $status
