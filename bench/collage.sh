#!/usr/bin/env bash
# The collage step against jpegtran -drop on a 6000x4000 4:2:0 photo with
# every MCU marked, interleaved runs. Targets: time <= 1.10x, peak RSS <= 1.10x.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup

# A drop of the same size and tables: the photo decoded and encoded again.
drop=$work/drop420.jpg
[ -s "$drop" ] || djpeg "$photo" | cjpeg -quality 90 -sample 2x2 > "$drop"
head -c $(( ((6000 + 15) / 16) * ((4000 + 15) / 16) )) /dev/zero | tr '\0' '\1' > "$work/all-ones.map"

rm -f "$work/collage.kestrin" "$work/collage.jpegtran"
for _ in $(seq "$bench_runs"); do
  measure "$work/collage.kestrin" "$bench_bin/kestrin_collage_bench" "$photo" "$drop" "$work/all-ones.map" "$work/collage.jpg"
  measure "$work/collage.jpegtran" sh -c 'exec jpegtran -optimize -copy all -drop +0+0 "$1" "$2" > "$3"' - \
    "$drop" "$photo" "$work/jpegtran.jpg"
done
cmp "$work/collage.jpg" "$work/jpegtran.jpg" && echo "output: identical to jpegtran's"
report "collage step" "$work/collage.kestrin" "jpegtran -drop" "$work/collage.jpegtran" 1.10
