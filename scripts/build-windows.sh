#!/usr/bin/env bash
# Cross-builds the Windows program, build-windows/kestrin.exe, on Debian:
# installs what the build and its tests under wine need if it is missing
# (mingw-w64, nasm, wine, Xvfb, fonts, zlib for mingw-w64), builds the JPEG
# and PNG libraries for Windows as static libraries from Debian's own
# libjpeg-turbo and libpng1.6 source packages (kept under build-windows/, so
# a second run is quick), and builds Kestrin with the toolchain file
# cmake/mingw-w64-x86_64.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
jobs=$(nproc 2>/dev/null || echo 2)
source scripts/lib.sh

packages=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 nasm cmake make dpkg-dev libz-mingw-w64-dev
          wine wine64 fonts-wine fonts-dejavu-core xvfb xauth openbox x11-utils xdotool imagemagick)
install_missing "${packages[@]}"

# Source packages need a deb-src twin of the machine's own Debian entries.
add_source_entries() {
  local list=/etc/apt/sources.list.d/kestrin-deb-src.sources
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] && [ "$file" != "$list" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" } /Types:[^\n]*deb/ && /URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
    done
  } | "${sudo_cmd[@]}" tee "$list" >/dev/null
  if [ ! -s "$list" ]; then
    "${sudo_cmd[@]}" rm -f "$list"
    list=/etc/apt/sources.list.d/kestrin-deb-src.list
    grep -hE '^deb [^#]*debian' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' | "${sudo_cmd[@]}" tee "$list" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -qq
}

jpeg=$build/libjpeg-turbo
if [ ! -f "$jpeg/lib/libjpeg.a" ] || [ ! -f "$jpeg/LICENSE.md" ]; then
  sources=$build/jpeg-source
  rm -rf "$sources"
  mkdir -p "$sources"
  apt-get source --print-uris libjpeg-turbo >/dev/null 2>&1 || add_source_entries
  (cd "$sources" && apt-get source -qq libjpeg-turbo >/dev/null 2>&1)
  tree=$(find "$sources" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
  [ -n "$tree" ] || { echo "apt-get source libjpeg-turbo gave no source tree" >&2; exit 1; }
  cmake -S "$tree" -B "$sources/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF >/dev/null
  cmake --build "$sources/build" --target jpeg-static -j"$jobs" >/dev/null
  # The library's install leaves out jpegint.h; take it from the same tree, as Debian's package does.
  mkdir -p "$jpeg/include" "$jpeg/lib"
  cp "$tree"/{jpeglib.h,jmorecfg.h,jerror.h,jpegint.h} "$sources/build/jconfig.h" "$jpeg/include/"
  cp "$sources/build/libjpeg.a" "$jpeg/lib/"
  cp "$tree/LICENSE.md" "$tree/README.ijg" "$jpeg/"  # its terms travel with the program
  rm -rf "$sources"
fi

# The PNG library, linked with Debian's zlib for mingw-w64.
mingw_root=/usr/x86_64-w64-mingw32
png=$build/libpng
if [ ! -f "$png/lib/libpng.a" ] || [ ! -f "$png/LICENSE" ]; then
  sources=$build/png-source
  rm -rf "$sources"
  mkdir -p "$sources"
  apt-get source --print-uris libpng1.6 >/dev/null 2>&1 || add_source_entries
  # The index may name a security update the mirror no longer holds: take
  # the newest version that downloads.
  for version in "" $(apt-cache showsrc libpng1.6 | sed -n 's/^Version: //p' | sort -rV); do
    (cd "$sources" && apt-get source -qq "libpng1.6${version:+=$version}" >/dev/null 2>&1) && break
  done
  tree=$(find "$sources" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)
  [ -n "$tree" ] || { echo "apt-get source libpng1.6 gave no source tree" >&2; exit 1; }
  cmake -S "$tree" -B "$sources/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DZLIB_INCLUDE_DIR="$mingw_root/include" -DZLIB_LIBRARY="$mingw_root/lib/libz.a" >/dev/null
  cmake --build "$sources/build" --target png_static -j"$jobs" >/dev/null
  mkdir -p "$png/include" "$png/lib"
  cp "$tree"/{png.h,pngconf.h} "$sources/build/pnglibconf.h" "$png/include/"
  cp "$(find "$sources/build" -maxdepth 1 -name 'libpng*.a' | head -n 1)" "$png/lib/libpng.a"
  cp "$tree/LICENSE" "$png/"  # its terms travel with the program
  rm -rf "$sources"
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DJPEG_INCLUDE_DIR="$PWD/$jpeg/include" -DJPEG_LIBRARY="$PWD/$jpeg/lib/libjpeg.a" \
  -DPNG_PNG_INCLUDE_DIR="$PWD/$png/include" -DPNG_LIBRARY="$PWD/$png/lib/libpng.a" \
  -DZLIB_INCLUDE_DIR="$mingw_root/include" -DZLIB_LIBRARY="$mingw_root/lib/libz.a" >/dev/null
cmake --build "$build" -j"$jobs"

# The download: the program with the README, its licence and the terms of
# what it contains.
version=$(sed -n 's/^project(kestrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$build/kestrin-$version-windows
rm -rf "$package" "$package.zip"
mkdir -p "$package"
cp "$build/kestrin.exe" README.md LICENSE "$package/"
cp "$jpeg/LICENSE.md" "$package/libjpeg-turbo-LICENSE.md"
cp "$jpeg/README.ijg" "$package/libjpeg-turbo-README.ijg"
cp "$png/LICENSE" "$package/libpng-LICENSE"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$package/zlib-copyright"
cp /usr/share/doc/mingw-w64-common/copyright "$package/mingw-w64-copyright"
(cd "$build" && cmake -E tar cf "$(basename "$package").zip" --format=zip "$(basename "$package")")
rm -rf "$package"
echo "Built $build/kestrin.exe and $package.zip"
