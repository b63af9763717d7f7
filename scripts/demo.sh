#!/usr/bin/env bash
# Installs what is missing, builds Kestrin, and shows a whole round on a
# small sample: decode, a scripted retouch, merge, and a coefficient-level
# count of what the merge replaced. The sample's folder is removed at the
# end, unless --keep is given.
#
#   scripts/demo.sh [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
keep=false
[ "${1:-}" = "--keep" ] && keep=true
scripts/install-deps.sh
echo "Building Kestrin in build/ (the first build takes a few minutes)..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kestrin kestrin_count_replaced >/dev/null

sample=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-demo-XXXXXX")
if $keep; then
  trap 'echo "Files are in $sample (kept)"' EXIT
else
  trap 'rm -rf "$sample"; echo "Removed $sample (scripts/demo.sh --keep keeps it)"' EXIT
fi
convert logo: -resize 320x240 ppm:- | cjpeg -quality 85 -sample 2x2 > "$sample/original.jpg"
echo "Sample: $sample/original.jpg"

echo "== decode"
build/kestrin -decode "$sample/original.jpg" "$sample/picture.bmp"

echo "== retouch: a red disc drawn by ImageMagick"
convert "$sample/picture.bmp" -fill red -draw 'circle 100,80 112,92' -type TrueColor "BMP3:$sample/retouched.bmp"

echo "== merge"
build/kestrin -merge "$sample/original.jpg" "$sample/retouched.bmp" "$sample/merged.jpg"

echo "== check"
build/kestrin_count_replaced "$sample/original.jpg" "$sample/merged.jpg"
