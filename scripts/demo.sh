#!/usr/bin/env bash
# Installs what is missing, builds Kestrin, and shows a whole round on a
# small sample: decode, a scripted retouch, merge, and a coefficient-level
# count of what the merge replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kestrin kestrin_count_replaced >/dev/null

sample=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-demo-XXXXXX")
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
echo "Files are in $sample"
