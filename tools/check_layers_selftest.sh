#!/bin/sh
# The layer check catches what it is there to catch, on a copy of src/ with
# one fault planted:
#   instance (the default): a header of src/jpeg (then of src/codecs)
#     includes base/instance.h;
#   save: a header of src/strips (then of src/tiff) names the save area.
# Each copy must fail tools/check_layers.sh, and say why.
#
#   tools/check_layers_selftest.sh CXX LAYER_INCLUDES_DIR SRC_DIR [instance|save]
set -u
cxx=$1; incdir=$2; src=$3; mode=${4:-instance}
here=$(cd "$(dirname "$0")" && pwd)
if [ "$mode" = save ]; then
    layers="strips tiff"
    plant='struct SaveArea;'
    says="uses the save area"
else
    layers="jpeg codecs"
    plant='#include "base/instance.h"'
    says="includes base/instance.h"
fi
for layer in $layers; do
    tmp=$(mktemp -d)
    cp -r "$src" "$tmp/src"
    h=$(ls "$tmp/src/$layer"/*.h | head -1)
    printf '%s\n' "$plant" >> "$h"
    if "$here/check_layers.sh" "$cxx" "$incdir" "$tmp/src" > "$tmp/out" 2>&1; then
        echo "layering selftest: $layer with '$plant' passed the check"
        rm -rf "$tmp"
        exit 1
    fi
    if ! grep -q "$says" "$tmp/out"; then
        echo "layering selftest: the check failed for another reason:"
        cat "$tmp/out"
        rm -rf "$tmp"
        exit 1
    fi
    echo "ok: $layer with '$plant' fails the check"
    rm -rf "$tmp"
done
