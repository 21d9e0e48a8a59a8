#!/usr/bin/env bash
# Long fuzz runs: every target of a fuzz build at once, one process each
# (niced), for SECONDS seconds, from the committed corpus fuzz/corpus/<target>.
# A target that stops on a finding (a crash, a leak, a timeout) is started
# again for the rest of the time, so one finding does not end its run. Then
# the new inputs are merged into the committed corpus (-merge=1 keeps only
# inputs that add coverage) and each target's executions, coverage and
# findings are printed.
#
#   fuzz/long.sh BUILD_DIR SECONDS [target...]
#
# Everything a run writes lies under BUILD_DIR/long/<target>/: new inputs
# (new/), crash artifacts (artifacts/), differential findings (findings/),
# the log of each start (log.N).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: fuzz/long.sh BUILD_DIR SECONDS [target...]}"
seconds="${2:?usage: fuzz/long.sh BUILD_DIR SECONDS [target...]}"
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(tiff jfif positions diff_tiff diff_jfif faults)
build="$(cd "$build" && pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
limits=(-malloc_limit_mb=256 -rss_limit_mb=2048 -timeout=25 -max_len="${FUZZ_MAX_LEN:-65536}")

run_target() {
  local t="$1" dir="$build/long/$1" bin="$build/bin/fuzz_$1"
  mkdir -p "$dir/new" "$dir/artifacts" "$dir/findings"
  local end=$(( $(date +%s) + seconds )) n=0
  while :; do
    local left=$(( end - $(date +%s) ))
    [ "$left" -le 0 ] && break
    n=$((n + 1))
    (cd "$dir" && TJ_DIFF_FINDINGS="$dir/findings" nice -n 10 "$bin" "${limits[@]}" \
      -max_total_time="$left" -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
      "$dir/new" "$here/corpus/$t" >"$dir/log.$n" 2>&1)
    [ "$(( end - $(date +%s) ))" -gt 5 ] && echo "fuzz-long: $t stopped on a finding (log.$n); started again"
  done
  echo "$n" >"$dir/starts"
}

for t in "${targets[@]}"; do
  [ -x "$build/bin/fuzz_$t" ] || { echo "fuzz-long: $build/bin/fuzz_$t not built" >&2; exit 2; }
done
echo "fuzz-long: ${targets[*]} for ${seconds}s each, in parallel"
for t in "${targets[@]}"; do run_target "$t" & done
wait

status=0
for t in "${targets[@]}"; do
  dir="$build/long/$t"
  # Executions over all starts; coverage of the last start (it began from
  # the corpus the earlier ones left, so it holds theirs).
  execs=$(grep -h '^stat::number_of_executed_units' "$dir"/log.* 2>/dev/null | awk '{s += $2} END {print s + 0}')
  last=$(ls "$dir"/log.* 2>/dev/null | sort -t. -k2 -n | tail -1)
  cov=$(grep -E '^#[0-9]+.*(cov|DONE)' "$last" 2>/dev/null | tail -1 | sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+).*/edges \1, features \2/')
  before=$(ls "$here/corpus/$t" | wc -l)
  # Only inputs below FUZZ_KEEP_MAX bytes (4097) are offered to the
  # committed corpus, and kept when they add an edge (-use_counters=0: hit
  # counts do not count), so that it stays small; the rest stay in new/.
  rm -rf "$dir/offer" && mkdir -p "$dir/offer"
  find "$dir/new" -type f -size -"${FUZZ_KEEP_MAX:-4097}"c -exec cp {} "$dir/offer/" \;
  "$build/bin/fuzz_$t" -merge=1 -use_counters=0 "${limits[@]}" "$here/corpus/$t" "$dir/offer" \
    >"$dir/merge.log" 2>&1
  after=$(ls "$here/corpus/$t" | wc -l)
  crashes=$(ls "$dir/artifacts" | wc -l)
  diffs=$(ls "$dir/findings" | grep -vc '^findings.log$')
  echo "fuzz-long: $t: $execs executions in $(cat "$dir/starts") start(s); $cov;" \
       "corpus $before -> $after files; $crashes crash/leak/timeout artifacts; $diffs differential findings"
  grep -h '^fuzz_diff_[a-z]*: [0-9]* inputs' "$dir"/log.* 2>/dev/null | tail -1 | sed 's/^/fuzz-long:   /'
  [ "$crashes" -gt 0 ] && status=1
done
echo "fuzz-long: committed corpora: $(find "$here/corpus" -type f | wc -l) files, $(find "$here/corpus" -type f -printf "%s\n" | awk "{s += \$1} END {print s}") bytes"
exit $status
