#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build: first over its regression inputs
# (fuzz/regressions/<target>), then for FUZZ_SECONDS (default 60) from its
# seed corpus (fuzz/corpus/<target>). New inputs go to BUILD/corpus/<target>,
# crashes to BUILD/artifacts/<target>/. Exits non-zero on the first finding.
#
#   fuzz/run.sh build-fuzz [target...]
#
# Bounds (see the report in fuzz/README.md): inputs up to FUZZ_MAX_LEN bytes
# (65536), 25 s per input, 256 MiB for one allocation, 2048 MiB of memory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: fuzz/run.sh BUILD_DIR [target...]}"
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(tiff jfif positions diff_tiff diff_jfif faults)
seconds="${FUZZ_SECONDS:-60}"
maxlen="${FUZZ_MAX_LEN:-65536}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
limits=(-malloc_limit_mb=256 -rss_limit_mb=2048 -timeout=25)
for t in "${targets[@]}"; do
  bin="$build/bin/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz: $bin not built" >&2; exit 2; }
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  reg="$here/regressions/$t"
  if [ -d "$reg" ] && [ -n "$(ls -A "$reg" 2>/dev/null)" ]; then
    echo "fuzz: $t: replaying $(ls "$reg" | wc -l) regression inputs"
    "$bin" "${limits[@]}" -runs=1 "$reg"/*
  fi
  echo "fuzz: $t: ${seconds}s"
  TJ_DIFF_FINDINGS="$build/artifacts/$t" "$bin" "${limits[@]}" -max_len="$maxlen" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "$here/corpus/$t"
done
echo "fuzz: no crash, leak or timeout in ${targets[*]} (differential findings, counted, not failing: $(find "$build/artifacts" -name "findings.log" -exec cat {} + 2>/dev/null | wc -l))"
