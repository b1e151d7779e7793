#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/) with libFuzzer for a given time and prints,
# per target, the executions, executions per second, coverage and crashes.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]
#   scripts/fuzz.sh --build      only configure and build build/fuzz
#
# The executions per second are those of all the target's workers together;
# coverage is libFuzzer's count of code edges reached.
#
# TARGET: all (the default), a target (pipe_request) for both of its
# editions, or one program (pipe_request-pelkar). SECONDS: how long each
# target runs (default 180). Each target runs on KOVAN_JOBS workers (default:
# every core); KOVAN_FUZZ_PARALLEL targets run at the same time (default 1),
# sharing those workers. New inputs collect in build/fuzz/corpus/<program>,
# crashes in build/fuzz/findings/<program>/; the seed corpora in the tree are
# only read. Exits non-zero when a target found a crash, a leak or a hang.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KOVAN_BUILD_DIR:-$top/build}/fuzz
which=${1:-all}
seconds=${2:-180}
jobs=${KOVAN_JOBS:-$(nproc)}
parallel=${KOVAN_FUZZ_PARALLEL:-1}
cxx=${KOVAN_FUZZ_CXX:-clang++-14}
cc=${KOVAN_FUZZ_CC:-clang-14}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz.sh: $cxx is missing (scripts/deps.sh installs it)" >&2
  exit 2
fi
# Optimised a little for speed, with assertions and debug information kept.
cmake -S "$top" -B "$build" -DKOVAN_FUZZ=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build "$build" -j "$jobs" --target kovan_fuzz >/dev/null
[ "$which" != --build ] || exit 0

programs=()
for p in "$build"/fuzz/fuzz_*; do
  name=$(basename "$p")
  name=${name#fuzz_}
  case "$which" in
    all) programs+=("$name") ;;
    *-navlix | *-pelkar) [ "$name" = "$which" ] && programs+=("$name") ;;
    *) [ "${name%-*}" = "$which" ] && programs+=("$name") ;;
  esac
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "fuzz.sh: no target named $which" >&2
  exit 2
fi
workers=$((jobs / parallel))
[ "$workers" -ge 1 ] || workers=1

# One target: libFuzzer in fork mode on its workers; prints its line.
run_one() {
  local program=$1 target=${1%-*}
  local corpus=$build/corpus/$program findings=$build/findings/$program log=$build/logs/$program.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  # The target's dictionary, and its own options (one a line) if it has any.
  local extra=()
  for d in "$top/fuzz/$target"/*.dict; do
    [ -e "$d" ] && extra+=("-dict=$d")
  done
  if [ -f "$top/fuzz/$target/options" ]; then
    while read -r o; do [ -n "$o" ] && extra+=("$o"); done <"$top/fuzz/$target/options"
  fi
  local before start
  before=$(find "$findings" -type f | wc -l)
  start=$(date +%s)
  "$build/fuzz/fuzz_$program" -fork="$workers" -ignore_crashes=1 -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "${extra[@]}" \
    "$corpus" "$top/fuzz/$target/corpus" >"$log" 2>&1 || true
  # The fork mode's status lines: "#runs: cov: N ft: N corp: N exec/s N
  # oom/timeout/crash: a/b/c time: Ns ...".
  local last
  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 || true)
  local runs cov rate found elapsed
  elapsed=$(($(date +%s) - start))
  [ "$elapsed" -gt 0 ] || elapsed=1
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+) .*/\1/' <<<"$last")
  rate=$((${runs:-0} / elapsed))
  found=$(($(find "$findings" -type f | wc -l) - before))
  printf '%-28s %12s execs %8s exec/s  cov %6s  crashes %s\n' "$program" "${runs:-0}" "${rate:-0}" "${cov:-0}" "$found"
  if [ "$found" -gt 0 ]; then
    find "$findings" -type f -newer "$log.start" | sed 's/^/    /'
    return 1
  fi
}

status=0
printf '%-28s %12s       %8s         %6s  %s\n' target executions "" coverage ""
running=0
pids=()
for program in "${programs[@]}"; do
  mkdir -p "$build/logs"
  touch "$build/logs/$program.log.start"
  run_one "$program" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    pids=()
    running=0
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
