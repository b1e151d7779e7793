#!/usr/bin/env bash
# The Wine runner starts a program again only when Wine gave up before it
# started (exit 1 within a few milliseconds, nothing written), never a
# program that ran. A stand-in `wine` on the PATH plays each case; the bound
# is widened here so that a loaded machine cannot make "at once" late.
set -u
runner=$(cd "$(dirname "$0")" && pwd)/wine-run
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.kovan-ready" "$work/prefix/.kovan-fonts-2"
# The stand-in counts its starts in a file and follows a script of outcomes,
# one line per start: "fail" (exit 1 at once, silent), "quiet-late" (exit 1
# after 3 s, silent), "say-fail" (writes, exit 1 at once), "ok" (writes,
# exit 0).
cat >"$work/bin/wine" <<'STAND_IN'
#!/usr/bin/env bash
n=$(($(cat "$WINE_STARTS" 2>/dev/null || echo 0) + 1))
echo "$n" >"$WINE_STARTS"
case "$(sed -n "${n}p" "$WINE_SCRIPT")" in
  fail) exit 1 ;;
  quiet-late) sleep 3; exit 1 ;;
  say-fail) echo "ran $n"; exit 1 ;;
  *) echo "ran $n"; exit 0 ;;
esac
STAND_IN
chmod +x "$work/bin/wine"
status=0
# script, WINEDEBUG (empty: the filtering runner), expected exit, starts, output
check() {
  local script=$1 debug=$2 want_rc=$3 want_starts=$4 want_out=$5 out rc starts
  printf '%s\n' $script >"$work/script"
  rm -f "$work/starts"
  out=$(env PATH="$work/bin:$PATH" WINE_SCRIPT="$work/script" WINE_STARTS="$work/starts" \
        KOVAN_WINE_GAVE_UP_MS=1500 ${debug:+WINEDEBUG=$debug} "$runner" --prefix "$work/prefix" program.exe 2>/dev/null)
  rc=$?
  starts=$(cat "$work/starts")
  if [ "$rc" != "$want_rc" ] || [ "$starts" != "$want_starts" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL: [$script] WINEDEBUG=$debug: exit $rc, $starts starts, output [$out];" \
         "expected exit $want_rc, $want_starts starts, output [$want_out]"
    status=1
  fi
}
for debug in "" -all; do
  check "fail ok" "$debug" 0 2 "ran 2"
  check "fail fail ok" "$debug" 0 3 "ran 3"
  check "fail fail fail ok" "$debug" 1 3 ""
  check "ok" "$debug" 0 1 "ran 1"
  check "quiet-late ok" "$debug" 1 1 ""
done
# A program that wrote something ran: the filtering runner never repeats it.
check "say-fail ok" "" 1 1 "ran 1"
[ "$status" = 0 ] && echo "wine-run: every case as expected"
exit $status
