#!/bin/sh
# Builds a wheel of the Python package that carries the filter: the package
# with libtjfilter.so, libnebo_ut.so and libdeflate beside it (as installed
# from BUILD_DIR, each finding the others through its $ORIGIN run path), so
# that `pip install` of the wheel and `import tjfilter` need nothing else.
#   python_wheel.sh BUILD_DIR OUT_DIR [PYTHON]
# The wheel is built with Debian's setuptools and wheel, without the index.
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
python=${3:-/usr/bin/python3}
src=$(cd "$(dirname "$0")/.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT INT TERM

cmake --install "$build" --prefix "$stage/prefix" >/dev/null
lib=$(dirname "$(find "$stage/prefix" -name libtjfilter.so | head -1)")
tree="$stage/tree"
mkdir -p "$tree/tjfilter"
cp "$src/python/pyproject.toml" "$src/python/setup.py" "$src/python/README.md" "$tree/"
cp "$src/python/tjfilter/__init__.py" "$src/python/tjfilter/_binding.py" "$tree/tjfilter/"
cp -L "$lib/libtjfilter.so" "$lib/libnebo_ut.so" "$tree/tjfilter/"
# libdeflate is not part of every system: the wheel carries the copy the
# filter was linked with (zlib and the C++ runtime are everywhere).
deflate=$(ldd "$lib/libtjfilter.so" | awk '/libdeflate/ { print $3 }')
[ -n "$deflate" ] && cp -L "$deflate" "$tree/tjfilter/"
rm -f "$out"/tjfilter-*.whl
"$python" -m pip wheel --quiet --no-build-isolation --no-deps --no-index -w "$out" "$tree" 2>&1 |
  grep -v "Running pip as the 'root' user" >&2 || true
ls "$out"/tjfilter-*.whl
