#!/usr/bin/env bash
# Makes a photo-like JPEG (smooth fractal colour with grain), 6000x4000 unless
# PHOTO_SIZE says otherwise (WIDTHxHEIGHT, both multiples of 4):
#   bench/make_photo.sh OUT.jpg [cjpeg options...]   (default: -quality 90 -sample 2x2)
set -euo pipefail
out=$1
shift
[ $# -gt 0 ] || set -- -quality 90 -sample 2x2
size=${PHOTO_SIZE:-6000x4000}
width=${size%x*}
height=${size#*x}
convert -size "$((width / 4))x$((height / 4))" -seed 7 plasma:fractal -filter triangle -resize "${size}!" \
  -seed 7 -attenuate 0.4 +noise Gaussian ppm:- | cjpeg "$@" > "$out"
