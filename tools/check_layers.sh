#!/bin/sh
# The layering of src/: folders are layers, and an include may only name a
# layer below (or the layer itself):
#   base <- tiff, jpeg <- codecs <- strips <- frame
# (codecs: base only; strips: codecs, tiff, base; frame: all).
#
#   tools/check_layers.sh CXX LAYER_INCLUDES_DIR SRC_DIR
#
# 1. Every include of every file in src/ names an allowed layer (so the
#    folder graph has no cycle).
# 3. (below) The decoders below the frame keep their own state: nothing in
#    src/jpeg or src/codecs includes the instance record (base/instance.h),
#    which only the frame and the layers whose interfaces take it see.
# 4. (below) The save area, the position the host stores, is the frame's:
#    no file of src/tiff, src/jpeg, src/codecs or src/strips names SaveArea
#    or the record's save area (`->save`, `.save.`); the row sources keep
#    their own positions, which the frame converts at tell and seek.
# 2. With each layer's own include directories (as the build gives them,
#    written by CMake to LAYER_INCLUDES_DIR/<layer>.txt), an include of a
#    header of every other layer compiles exactly when that layer is allowed:
#    an upward include fails to build.
set -u
cxx=$1; incdir=$2; src=$3
layers="base tiff jpeg codecs strips frame"
allowed() {  # allowed LAYER OTHER
    case "$1:$2" in
        base:base) return 0 ;;
        tiff:tiff|tiff:base) return 0 ;;
        jpeg:jpeg|jpeg:base) return 0 ;;
        codecs:codecs|codecs:base) return 0 ;;
        strips:strips|strips:codecs|strips:tiff|strips:base) return 0 ;;
        frame:*) return 0 ;;
    esac
    return 1
}
probe_header() {  # the first header of the layer's folder
    h=$(cd "$src" && ls "$1"/*.h | head -1)
    echo "$h"
}
fail=0

# 1. The includes in the tree.
for layer in $layers; do
    for f in "$src/$layer"/*.h "$src/$layer"/*.cpp; do
        [ -f "$f" ] || continue
        for other in $(sed -n 's/^#include "\([a-z]*\)\/.*"/\1/p' "$f" | sort -u); do
            if ! allowed "$layer" "$other"; then
                echo "layering: $f includes from $other/ (a layer $layer may not see)"
                fail=1
            fi
        done
    done
done

# 2. What each layer's include directories let it compile.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for layer in $layers; do
    flags=""
    while IFS= read -r d; do [ -n "$d" ] && flags="$flags -I$d"; done < "$incdir/$layer.txt"
    for other in $layers; do
        h=$(probe_header "$other")
        printf '#include "%s"\n' "$h" > "$tmp/probe.cpp"
        # shellcheck disable=SC2086
        if "$cxx" -std=c++20 -fsyntax-only $flags -DTJFILTER_BUILDING "$tmp/probe.cpp" > "$tmp/out" 2>&1; then
            built=1
        else
            built=0
        fi
        if allowed "$layer" "$other"; then
            if [ $built = 0 ]; then
                echo "layering: $layer cannot include $h:"; head -5 "$tmp/out"; fail=1
            fi
        else
            if [ $built = 1 ]; then
                echo "layering: $layer builds with an include of $h (a layer above or beside it)"; fail=1
            elif ! grep -q "No such file" "$tmp/out"; then
                echo "layering: $layer including $h fails for another reason:"; head -5 "$tmp/out"; fail=1
            else
                echo "ok: $layer cannot include $h"
            fi
        fi
    done
done
# 3. The instance record stays out of the decoders.
for layer in jpeg codecs; do
    for f in "$src/$layer"/*.h "$src/$layer"/*.cpp; do
        [ -f "$f" ] || continue
        if grep -q '^#include "base/instance.h"' "$f"; then
            echo "layering: $f includes base/instance.h (the $layer layer keeps its own state)"
            fail=1
        fi
    done
done

# 4. The save area stays in the frame (and base, which defines it).
for layer in tiff jpeg codecs strips; do
    for f in "$src/$layer"/*.h "$src/$layer"/*.cpp; do
        [ -f "$f" ] || continue
        if grep -nE '\bSaveArea\b|->save\b|\.save\.' "$f" > "$tmp/save"; then
            echo "layering: $f uses the save area (only the frame converts positions to it):"
            head -3 "$tmp/save"
            fail=1
        fi
    done
done

[ $fail = 0 ] && echo "layering: every include points down"
exit $fail
