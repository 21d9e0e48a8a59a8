#!/bin/sh
# Installs the build into a scratch prefix and uses the installed module as
# a user would: on PYTHONPATH, finding the installed filter by itself.
#   check_install.sh BUILD SOURCE PYTHON PYTHON_INSTALL_DIR
set -eu
build=$(cd "$1" && pwd)
src=$2
python=$3
prefix="$build/install-python"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/$4/tjfilter/__init__.py"
env -u TJFILTER_LIBRARY PYTHONPATH="$prefix/$4" PYTHONDONTWRITEBYTECODE=1 "$python" - "$prefix" \
    "$src/samples/multi-image.tif" <<'PY'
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
