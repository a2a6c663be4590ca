#!/usr/bin/env bash
# Runs every fuzz target for N executions, starting from its seed corpus,
# and fails when any target reports a crash, a hang (20 s for one input), a
# sanitizer finding (leaks included, as in the test preset) or an
# out-of-memory end.
#
#   fuzz/run-all.sh N [BUILD_DIR]      (BUILD_DIR defaults to build/fuzz)
#
# Build first: cmake --preset fuzz && cmake --build --preset fuzz
# Each target's log and any crashing input land in BUILD_DIR/fuzz/runs/<target>/;
# the seed corpora are never written to (new inputs go to a scratch corpus).
# QZ_FUZZ_JOBS (default: the number of processors) targets run at once.
set -uo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 N [BUILD_DIR]" >&2
  exit 2
fi
runs=$1
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build/fuzz}"
bin="$build/bin"
seeds="$build/fuzz/seeds"
out="$build/fuzz/runs"
jobs="${QZ_FUZZ_JOBS:-$(nproc)}"

targets=(recstore btree journal qzdb_check dbrecords settings keytable colortable help
         wincite_mode1 wincite_mode3 blockcite_mode1 blockcite_mode3 citations terminput)

for t in "${targets[@]}"; do
  if [ ! -x "$bin/${t}_fuzz" ] || [ ! -d "$seeds/$t" ]; then
    echo "missing $bin/${t}_fuzz or its seeds in $seeds/$t: build the fuzz preset first" >&2
    exit 2
  fi
done

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

run_one() {
  local t=$1 dir="$out/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  local start=$SECONDS
  # -close_fd_mask=1: the programs' own messages on standard output are
  # expected ("Index file ... is damaged"); the sanitizers report on stderr.
  "$bin/${t}_fuzz" -runs="$runs" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "$seeds/$t" >"$dir/log" 2>&1
  local rc=$?
  local secs=$((SECONDS - start))
  local execs rate
  execs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$')
  rate=$(grep -m1 -o 'stat::average_exec_per_sec: *[0-9]*' "$dir/log" | grep -o '[0-9]*$')
  {
    if [ $rc -eq 0 ]; then
      echo "ok    $t: ${execs:-?} executions in ${secs}s (${rate:-?} per second)"
    else
      echo "FAIL  $t (status $rc, ${secs}s): see $dir/log"
      grep -m3 -E 'ERROR|SUMMARY|runtime error|timeout|out-of-memory' "$dir/log" | sed 's/^/      /'
    fi
  } > "$dir/result"
  echo $rc > "$dir/status"
}

mkdir -p "$out"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  cat "$out/$t/result"
  [ "$(cat "$out/$t/status" 2>/dev/null)" = "0" ] || failed=1
done
if [ $failed -ne 0 ]; then
  echo "fuzz run failed"
  exit 1
fi
echo "all ${#targets[@]} fuzz targets ran $runs executions each without a finding"
