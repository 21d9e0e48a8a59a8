#!/bin/sh
# gdk-pixbuf-thumbnailer through the project's GdkPixbuf loader on the
# bench's 24-megapixel JPEG and pyramidal TIFF, thumbnails of 256 pixels,
# with the loader's reduction and without it (TJFILTER_PIXBUF_REDUCE=0):
# the median wall time of 5 runs each, and their ratio.
#   tools/thumbnail_bench.sh [build folder, default build-bench]
set -eu
dir=${1:-build-bench}
loader=$dir/lib/libpixbufloader-tjfilter.so
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0 2>/dev/null || true)
if ! command -v gdk-pixbuf-thumbnailer >/dev/null 2>&1; then
  echo "thumbnailer bench: gdk-pixbuf-thumbnailer is not installed (libgdk-pixbuf2.0-bin)"; exit 0
fi
if [ ! -f "$loader" ] || [ -z "$query" ]; then
  echo "thumbnailer bench: no GdkPixbuf loader in $dir"; exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$query" "$loader" > "$work/loaders.cache"
median() {  # the median wall time of 5 thumbnails of $1 with TJFILTER_PIXBUF_REDUCE=$2
  for i in 1 2 3 4 5; do
    start=$(date +%s.%N)
    GDK_PIXBUF_MODULE_FILE=$work/loaders.cache TJFILTER_PIXBUF_REDUCE=$2 \
      gdk-pixbuf-thumbnailer -s 256 "$1" "$work/thumb.png"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
  done | sort -n | sed -n 3p
}
echo "| thumbnailer (256 px) | with the reduction s | full size s | ratio |"
echo "|---|---|---|---|"
for f in "$dir/bench-data/preview_baseline_420_24mp.jpg" "$dir/bench-data/preview_pyramid_rgb_lzw_24mp.tif"; do
  [ -f "$f" ] || continue
  reduced=$(median "$f" 1)
  full=$(median "$f" 0)
  awk -v n="$(basename "$f")" -v r="$reduced" -v f="$full" 'BEGIN { printf "| %s | %.3f | %.3f | %.1f |\n", n, r, f, f / r }'
done
