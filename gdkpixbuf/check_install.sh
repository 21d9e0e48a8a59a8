#!/bin/sh
# Installs the build into a scratch prefix: gdk-pixbuf-query-loaders must
# take the installed loader, which finds the installed filter by itself.
#   check_install.sh BUILD SOURCE QUERY_LOADERS LOADER_DIR
set -eu
build=$(cd "$1" && pwd)
src=$2
query=$3
prefix="$build/install-pixbuf"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
loader="$prefix/$4/libpixbufloader-tjfilter.so"
test -f "$loader"
"$query" "$loader" > "$prefix/loaders.cache"
grep -q '"tjfilter"' "$prefix/loaders.cache"
ldd "$loader" | grep -q "$prefix/.*libtjfilter.so"
