#!/bin/sh
# The layer check catches the instance record in the decoders: a copy of
# src/ in which a header of src/jpeg (then of src/codecs) includes
# base/instance.h must fail tools/check_layers.sh, and say why.
#
#   tools/check_layers_selftest.sh CXX LAYER_INCLUDES_DIR SRC_DIR
set -u
cxx=$1; incdir=$2; src=$3
here=$(cd "$(dirname "$0")" && pwd)
for layer in jpeg codecs; do
    tmp=$(mktemp -d)
    cp -r "$src" "$tmp/src"
    h=$(ls "$tmp/src/$layer"/*.h | head -1)
    printf '#include "base/instance.h"\n' >> "$h"
    if "$here/check_layers.sh" "$cxx" "$incdir" "$tmp/src" > "$tmp/out" 2>&1; then
        echo "layering selftest: $layer including base/instance.h passed the check"
        rm -rf "$tmp"
        exit 1
    fi
    if ! grep -q "includes base/instance.h" "$tmp/out"; then
        echo "layering selftest: the check failed for another reason:"
        cat "$tmp/out"
        rm -rf "$tmp"
        exit 1
    fi
    echo "ok: $layer including base/instance.h fails the check"
    rm -rf "$tmp"
done
