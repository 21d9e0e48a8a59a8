#!/bin/sh
# Runs one suite of the web package (api: the module in Node; browser: the
# viewer in Chromium) for ctest, against the native build BUILD_DIR (its
# make_samples and tjconvert). Exits 77, which ctest counts as skipped,
# when what the suite needs is not here.
#   run.sh api|browser BUILD_DIR
set -eu
suite=$1
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
command -v node >/dev/null 2>&1 || skip "no node"
[ -f "$here/../tjfilter.wasm" ] || skip "web/tjfilter.wasm not built (make wasm)"
if [ "$suite" = browser ]; then
  [ -d "$here/../node_modules/playwright-core" ] || skip "playwright-core not installed (make web-deps)"
  [ -n "${CHROMIUM:-}" ] || command -v chromium >/dev/null 2>&1 || skip "no chromium on PATH"
fi
TJ_BUILD_DIR=$2 exec node --test "$here/$suite.test.mjs"
