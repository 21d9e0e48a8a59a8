#!/bin/sh
# The Debian packages the build, the tests, the fuzzers, the benchmark and
# the Python module need: one list, used by `make` and by .ci/run. Missing
# ones are installed with apt-get; without the rights to, the one command
# that installs them is printed and the script fails.
#   install_deps.sh        everything
#   install_deps.sh demo   only what `make demo` and `make install` need
#   --python               (after either) also what `make python-wheel` needs
#   --wasm, --browser      (after either) also what `make wasm` needs, and
#                          Chromium for the web package's viewer tests
set -eu
DEMO_PACKAGES="cmake make pkg-config g++ libdeflate-dev zlib1g-dev libpng-dev
  liblzma-dev libzstd-dev libwebp-dev libjbig-dev"
PACKAGES="cmake make pkg-config g++ clang libclang-rt-14-dev
  libdeflate-dev zlib1g-dev libpng-dev liblzma-dev libzstd-dev libwebp-dev libjbig-dev libgtest-dev libbenchmark-dev
  libtiff-tools libtiff-dev libstb-dev libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin
  python3 python3-numpy python3-pil python3-setuptools python3-pip python3-wheel
  parallel"
[ "${1:-}" = demo ] && PACKAGES=$DEMO_PACKAGES

# `make wasm` needs emscripten, whose JavaScript tools need node-acorn, and
# dpkg-dev, which unpacks the libdeflate and zlib source packages.
for arg in "$@"; do
  case $arg in
    demo) ;;
    --python) PACKAGES="$PACKAGES python3 python3-setuptools python3-pip python3-wheel" ;;
    --wasm) PACKAGES="$PACKAGES emscripten node-acorn dpkg-dev" ;;
    --browser) PACKAGES="$PACKAGES chromium" ;;
    *) echo "install_deps.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

command -v dpkg-query >/dev/null 2>&1 || {
  echo "install_deps.sh: not a Debian system; the build needs: $(echo $PACKAGES)" >&2
  exit 0
}
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq $missing >/dev/null
