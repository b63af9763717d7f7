#!/usr/bin/env bash
# The retouched picture as a PNG: a 6000x4000 4:2:0 photo's PNG against its
# BMP in size, the decode to each, and a merge of the same retouch from the
# 24-bit BMP, the PNG and an interlaced PNG (interleaved runs, medians; the
# three merges must give the same bytes). It prints figures and asserts
# nothing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
bench_bmps
png=$work/retouched420.png
interlaced=$work/retouched420-interlaced.png
[ -s "$png" ] || convert "$retouched" PNG24:"$png"
[ -s "$interlaced" ] || convert "$retouched" -interlace PNG PNG24:"$interlaced"

records=(decode-bmp decode-png merge-bmp merge-png merge-interlaced)
for record in "${records[@]}"; do rm -f "$work/png.$record"; done
for _ in $(seq "$bench_runs"); do
  measure "$work/png.decode-bmp" "$kestrin" -decode "$photo" "$work/png-decoded.bmp"
  measure "$work/png.decode-png" "$kestrin" -decode "$photo" "$work/png-decoded.png"
  measure "$work/png.merge-bmp" "$kestrin" -merge "$photo" "$retouched" "$work/png-from-bmp.jpg"
  measure "$work/png.merge-png" "$kestrin" -merge "$photo" "$png" "$work/png-from-png.jpg"
  measure "$work/png.merge-interlaced" "$kestrin" -merge "$photo" "$interlaced" "$work/png-from-interlaced.jpg"
done
cmp "$work/png-from-bmp.jpg" "$work/png-from-png.jpg" && cmp "$work/png-from-bmp.jpg" "$work/png-from-interlaced.jpg" &&
  echo "output: the three merges give the same bytes"
echo "size: decoded BMP $(stat -c %s "$work/png-decoded.bmp") bytes, decoded PNG $(stat -c %s "$work/png-decoded.png") bytes"
for record in "${records[@]}"; do
  echo "$record: median wall $(median 1 "$work/png.$record")s, cpu $(median 3 "$work/png.$record")s, peak RSS $(median 2 "$work/png.$record") KB"
done
