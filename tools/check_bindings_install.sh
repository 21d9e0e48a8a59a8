#!/bin/sh
# Installs the build into a scratch prefix and uses what it installed for
# other hosts as users do: the Python module on PYTHONPATH and the GdkPixbuf
# loader through gdk-pixbuf-query-loaders, each finding the installed filter
# by itself. An empty argument leaves that part out.
#   check_bindings_install.sh BUILD SOURCE PYTHON PYTHON_DIR QUERY_LOADERS LOADER_DIR
set -eu
build=$(cd "$1" && pwd)
src=$2
python=$3 python_dir=$4 query=$5 loader_dir=$6
prefix="$build/install-bindings"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

if [ -n "$python" ]; then
  test -f "$prefix/$python_dir/tjfilter/__init__.py"
  env -u TJFILTER_LIBRARY PYTHONPATH="$prefix/$python_dir" PYTHONDONTWRITEBYTECODE=1 \
      "$python" - "$prefix" "$src/samples/multi-image.tif" <<'PY'
import os, sys
import tjfilter
from tjfilter import _binding
prefix, sample = sys.argv[1], sys.argv[2]
library = os.path.realpath(_binding.library().path)
assert library.startswith(os.path.realpath(prefix) + os.sep), library
with tjfilter.open(sample) as stream:
    kinds = [section.kind for section in stream]
    print(stream, kinds)
assert kinds == ["rgb", "palette", "grey"], kinds
PY
fi

if [ -n "$query" ]; then
  loader="$prefix/$loader_dir/libpixbufloader-tjfilter.so"
  "$query" "$loader" > "$prefix/loaders.cache"
  grep -q '"tjfilter"' "$prefix/loaders.cache"
  ldd "$loader" | grep -q "$prefix/.*libtjfilter.so"
  echo "loader: $loader"
fi
