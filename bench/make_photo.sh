#!/usr/bin/env bash
# Makes a photo-like 6000x4000 JPEG (smooth fractal colour with grain):
#   bench/make_photo.sh OUT.jpg [cjpeg options...]   (default: -quality 90 -sample 2x2)
set -euo pipefail
out=$1
shift
[ $# -gt 0 ] || set -- -quality 90 -sample 2x2
convert -size 1500x1000 -seed 7 plasma:fractal -filter triangle -resize '6000x4000!' \
  -seed 7 -attenuate 0.4 +noise Gaussian ppm:- | cjpeg "$@" > "$out"
