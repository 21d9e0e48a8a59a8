#!/bin/sh
# Behaviour-identity check for refactors: records what a build of the filter
# delivers for every fixture kind (built in memory by the test support),
# every sweep variant of those, the bundled samples, the fuzz corpora and
# regression inputs and any extra files, then compares two records.
#
#   tools/identity_check.sh record BUILD_DIR OUT_DIR [EXTRA_DIR...]
#       records with BUILD_DIR/lib/libtjfilter.so and BUILD_DIR/bin/tjconvert
#       (the recorder itself is build/bin/tjidentity, or $TJIDENTITY; the
#       converter is $TJCONVERT when set, so that two filters are recorded
#       through one converter)
#   tools/identity_check.sh compare BASELINE_DIR OUT_DIR
#       exit 0 when the records are identical, else 1 and the differences
#
# A typical refactor: record the tree before the change from its own build
# (e.g. a `git worktree` of main built in build-baseline), record the changed
# tree, compare. Records are text; keep them outside the repository.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:-}
case "$cmd" in
record)
    [ $# -ge 3 ] || { echo "usage: $0 record BUILD_DIR OUT_DIR [EXTRA_DIR...]" >&2; exit 2; }
    build=$2; out=$3; shift 3
    tool=${TJIDENTITY:-$here/build/bin/tjidentity}
    rm -rf "$out"
    "$tool" --filter "$build/lib/libtjfilter.so" --tjconvert "${TJCONVERT:-$build/bin/tjconvert}" --out "$out" \
        --sweep hostile: "$here/samples" "$here/fuzz/corpus" "$here/fuzz/regressions" "$@"
    ;;
compare)
    [ $# -eq 3 ] || { echo "usage: $0 compare BASELINE_DIR OUT_DIR" >&2; exit 2; }
    if diff -r "$2" "$3" > "$3.diff"; then
        echo "identity check: $(ls "$3" | wc -l) records identical"
        rm -f "$3.diff"
    else
        echo "identity check: records differ (first lines of $3.diff):"
        head -40 "$3.diff"
        exit 1
    fi
    ;;
*)
    echo "usage: $0 record BUILD_DIR OUT_DIR [EXTRA_DIR...] | compare BASELINE_DIR OUT_DIR" >&2
    exit 2
    ;;
esac
