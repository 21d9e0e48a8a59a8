#!/bin/sh
# Fetches and unpacks the Debian source packages of libdeflate and zlib into
# DIR (default build-wasm/deps), for the WebAssembly build, which compiles
# them itself. apt-get works on a private copy of the machine's package
# sources (as deb-src lines) with its own lists directory, so the machine's
# apt configuration and lists stay untouched; no root rights are needed.
set -eu
dir=${1:-build-wasm/deps}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
for p in libdeflate zlib; do
  [ -f "$dir/$p.ready" ] && continue
  apt="$dir/apt"
  rm -rf "$apt" && mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/download"
  : > "$apt/sources.list"
  # One-line sources: every "deb" line becomes "deb-src".
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >> "$apt/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$apt/sources.list"
  done
  # deb822 sources: "Types: deb" becomes "Types: deb-src".
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt/parts/$(basename "$f")"
  done
  set -- -o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts="$apt/parts" \
         -o Dir::State::Lists="$apt/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)"
  apt-get "$@" -qq update
  (cd "$apt/download" && apt-get "$@" -qq source --download-only "$p")
  rm -rf "${dir:?}/$p"
  dsc=$(ls "$apt/download"/*.dsc | head -n 1)
  dpkg-source --no-check -x "$dsc" "$dir/$p" >/dev/null
  rm -rf "$apt" "$dir"/*.orig.tar.* "$dir"/*.debian.tar.* "$dir"/*.diff.gz
  touch "$dir/$p.ready"
done
