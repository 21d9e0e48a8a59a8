#!/bin/sh
# Installs the build into a scratch prefix, builds the example C host
# against the installed package (CMake package and pkg-config file), and
# runs it on a small TIFF file made here.
set -eu
build=$(cd "$1" && pwd)
src=$2
cc=${3:-cc}
prefix="$build/install-check"
rm -rf "$prefix" "$build/example-host"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$src/examples/c_host" -B "$build/example-host" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$build/example-host" >/dev/null
# The pkg-config file names the installed header and libraries.
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tjfilter | grep -q -- "-ltjfilter"
# A host built with those flags includes the header as "tjfilter/filter.h".
echo '#include "tjfilter/filter.h"' |
  "$cc" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags tjfilter) -fsyntax-only -x c -
# An 8x2 grey TIFF, little-endian, one uncompressed strip.
tif="$build/example-host/grey.tif"
printf 'II*\000\010\000\000\000\010\000' > "$tif"
entry() { printf "$1" >> "$tif"; }
entry '\000\001\003\000\001\000\000\000\010\000\000\000'   # ImageWidth 8
entry '\001\001\003\000\001\000\000\000\002\000\000\000'   # ImageLength 2
entry '\002\001\003\000\001\000\000\000\010\000\000\000'   # BitsPerSample 8
entry '\003\001\003\000\001\000\000\000\001\000\000\000'   # Compression 1
entry '\006\001\003\000\001\000\000\000\001\000\000\000'   # Photometric 1
entry '\021\001\004\000\001\000\000\000\156\000\000\000'   # StripOffsets 110
entry '\025\001\003\000\001\000\000\000\001\000\000\000'   # SamplesPerPixel 1
entry '\027\001\004\000\001\000\000\000\020\000\000\000'   # StripByteCounts 16
entry '\000\000\000\000'                                   # no next IFD
entry '\000\020\040\060\100\120\140\160\200\220\240\260\300\320\340\360'
out=$("$build/example-host/print_sections" "$tif")
echo "$out"
echo "$out" | grep -q "header: 8x2, 8 bits per pixel"
echo "$out" | grep -q "2 rows"
