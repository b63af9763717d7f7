#!/usr/bin/env bash
# Draws doc/tints.png: one retouch merged with each debug tint, side by side,
# so that the README can show what the tints look like. Needs build/kestrin.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-tints-XXXXXX")
trap 'rm -rf "$work"' EXIT
convert wizard: -resize 192x240! ppm:- | cjpeg -quality 85 -sample 2x2 > "$work/photo.jpg"
build/kestrin -decode "$work/photo.jpg" "$work/photo.bmp" >/dev/null
convert "$work/photo.bmp" -fill '#d0d0d0' -draw 'circle 96,72 96,100' -type TrueColor "BMP3:$work/retouched.bmp"
tiles=()
for tint in None Invert Light Dark R G B; do
  build/kestrin -merge "$work/photo.jpg" "$work/retouched.bmp" "$work/$tint.jpg" "$tint" >/dev/null
  tiles+=(-label "$tint" "$work/$tint.jpg")
done
montage "${tiles[@]}" -tile 7x1 -geometry +4+4 -pointsize 14 -background white doc/tints.png
echo "doc/tints.png: $(identify -format '%wx%h' doc/tints.png)"
