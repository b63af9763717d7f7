#!/usr/bin/env bash
# Merge speed and memory: kestrin -merge against the by-hand pipeline that
# gives the same kind of lossless result (djpeg -bmp; cjpeg -optimize of the
# retouched BMP; jpegtran -drop), with jpegtran -drop and djpeg -bmp alone
# for scale, on photo-like 4:2:0 q90 pictures of 24, 54 and 96 megapixels
# with a small retouched rectangle, and kestrin alone on a retouch of the
# whole picture (the photo turned half a turn); interleaved runs, medians.
# Targets at every size, for the small retouch and the whole one: CPU time
# (user + system) <= 0.36x the pipeline's and <= 0.85x jpegtran -drop's;
# wall time, with the merge's two threads on 2 cores, <= 0.25x the
# pipeline's; peak RSS <= 1.10x the decoded RGB size. Side by side with
# djpeg -ppm decoding the same source to /dev/null, for the photo as cjpeg
# wrote it and with a restart marker every MCU row (jpegtran -restart 1):
# merge CPU <= 1.6x djpeg's, wall <= 1.0x, peak RSS <= 0.25x the RGB size.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup

pipeline() {
  djpeg -bmp "$1" > "$work/pipe-decoded.bmp"
  cjpeg -quality 90 -sample 2x2 -optimize "$2" > "$work/pipe-drop.jpg"
  jpegtran -optimize -copy all -drop +0+0 "$work/pipe-drop.jpg" "$1" > "$3"
}
export -f pipeline
export work

# The larger pictures are 2000x2000 tiles of the 6000x4000 one, joined
# losslessly with jpegtran on a grey canvas (ImageMagick's limits stop short
# of 96 megapixels).
tiled_photo() {  # SIZE OUT
  local w=${1%x*} h=${1#*x} tile=0
  { printf 'P6\n%d %d\n255\n' "$w" "$h"; head -c $((w * h * 3)) /dev/zero | tr '\0' '\200'; } |
    cjpeg -quality 90 -sample 2x2 > "$work/canvas.jpg"
  for y in $(seq 0 2000 $((h - 2000))); do
    for x in $(seq 0 2000 $((w - 2000))); do
      jpegtran -crop "2000x2000+$(((tile % 3) * 2000))+$(((tile / 3 % 2) * 2000))" "$work/photo-6000x4000.jpg" > "$work/tile.jpg"
      jpegtran -drop "+$x+$y" "$work/tile.jpg" "$work/canvas.jpg" > "$work/canvas-next.jpg"
      mv "$work/canvas-next.jpg" "$work/canvas.jpg"
      tile=$((tile + 1))
    done
  done
  mv "$work/canvas.jpg" "$2"
}

# A 150x120 rectangle painted into a 24-bit bottom-up BMP, in place.
paint_rectangle() {  # BMP X Y
  local bmp=$1 x=$2 y=$3 w h stride
  w=$(od -An -tu4 -j18 -N4 "$bmp" | tr -d ' '); h=$(od -An -tu4 -j22 -N4 "$bmp" | tr -d ' ')
  stride=$(((w * 3 + 3) / 4 * 4))
  for _ in $(seq 150); do printf '\xc0\x60\x30'; done > "$work/row.bin"
  for row in $(seq "$y" $((y + 119))); do
    dd if="$work/row.bin" of="$bmp" bs=1 seek=$((54 + (h - 1 - row) * stride + x * 3)) conv=notrunc status=none
  done
}

sizes=(${BENCH_SIZES:-6000x4000 9000x6000 12000x8000})
for size in "${sizes[@]}"; do
  photo=$work/photo-$size.jpg
  if [ ! -s "$photo" ]; then
    if [ "$size" = 6000x4000 ]; then PHOTO_SIZE=$size "$root/bench/make_photo.sh" "$photo"; else tiled_photo "$size" "$photo"; fi
  fi
  if [ ! -s "$work/drop-$size.jpg" ]; then
    w=${size%x*}; h=${size#*x}
    djpeg -bmp "$photo" > "$work/retouched-$size.bmp"
    paint_rectangle "$work/retouched-$size.bmp" $((w / 3)) $((h * 3 / 8))
    cjpeg -quality 90 -sample 2x2 -optimize "$work/retouched-$size.bmp" > "$work/drop-$size.jpg"
  fi
  [ -s "$work/photo-$size-rst.jpg" ] || jpegtran -restart 1 -copy all "$photo" > "$work/photo-$size-rst.jpg"
  if [ ! -s "$work/whole-$size.bmp" ]; then
    jpegtran -rotate 180 "$photo" > "$work/turned.jpg"
    djpeg -bmp "$work/turned.jpg" > "$work/whole-$size.bmp"
  fi
  rm -f "$work/$size".{kestrin,kestrin-whole,pipeline,drop,djpeg,djpeg-ppm,kestrin-rst,kestrin-whole-rst,djpeg-ppm-rst}
done

for _ in $(seq "$bench_runs"); do
  for size in "${sizes[@]}"; do
    photo=$work/photo-$size.jpg
    measure "$work/$size.kestrin" env TMPDIR="$work" "$kestrin" -merge "$photo" "$work/retouched-$size.bmp" \
      "$work/merged-$size.jpg"
    measure "$work/$size.kestrin-whole" env TMPDIR="$work" "$kestrin" -merge "$photo" "$work/whole-$size.bmp" \
      "$work/merged-whole.jpg"
    measure "$work/$size.pipeline" bash -c 'pipeline "$@"' - "$photo" "$work/retouched-$size.bmp" "$work/pipeline.jpg"
    measure "$work/$size.drop" sh -c 'exec jpegtran -optimize -copy all -drop +0+0 "$1" "$2" > "$3"' - \
      "$work/drop-$size.jpg" "$photo" "$work/drop.jpg"
    measure "$work/$size.djpeg" sh -c 'exec djpeg -bmp "$1" > "$2"' - "$photo" "$work/djpeg.bmp"
    measure "$work/$size.djpeg-ppm" sh -c 'exec djpeg -ppm "$1" > /dev/null' - "$photo"
    rst=$work/photo-$size-rst.jpg
    measure "$work/$size.kestrin-rst" env TMPDIR="$work" "$kestrin" -merge "$rst" "$work/retouched-$size.bmp" \
      "$work/merged-$size.jpg"
    measure "$work/$size.kestrin-whole-rst" env TMPDIR="$work" "$kestrin" -merge "$rst" "$work/whole-$size.bmp" \
      "$work/merged-whole.jpg"
    measure "$work/$size.djpeg-ppm-rst" sh -c 'exec djpeg -ppm "$1" > /dev/null' - "$rst"
  done
done

printf '%-11s %-14s %8s %8s %9s %10s %10s %11s\n' size command "cpu s" "wall s" "rss MB" "cpu/pipe" "wall/pipe" "rss/RGB"
for size in "${sizes[@]}"; do
  w=${size%x*}; h=${size#*x}
  rgb_kb=$(( w * h * 3 / 1024 ))
  pipe_cpu=$(median 3 "$work/$size.pipeline")
  pipe_wall=$(median 1 "$work/$size.pipeline")
  for command in kestrin kestrin-whole pipeline drop djpeg; do
    record=$work/$size.$command
    cpu=$(median 3 "$record")
    rss=$(median 2 "$record")
    wall=$(median 1 "$record")
    printf '%-11s %-14s %8s %8s %9.1f %10s %10s %11s\n' "$size" "$command" "$cpu" "$wall" \
      "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(ratio "$cpu" "$pipe_cpu")" "$(ratio "$wall" "$pipe_wall")" \
      "$(ratio "$rss" "$rgb_kb")"
  done
done
echo "(kestrin-whole: every MCU retouched; drop: jpegtran -drop alone; djpeg: djpeg -bmp alone; RGB: width x height x 3)"
echo
printf '%-11s %-18s %8s %8s %9s %11s %11s %9s\n' size command "cpu s" "wall s" "rss MB" "cpu/djpeg" "wall/djpeg" "rss/RGB"
for size in "${sizes[@]}"; do
  w=${size%x*}; h=${size#*x}
  rgb_kb=$(( w * h * 3 / 1024 ))
  for command in djpeg-ppm kestrin kestrin-whole djpeg-ppm-rst kestrin-rst kestrin-whole-rst; do
    case $command in *rst) base=$work/$size.djpeg-ppm-rst ;; *) base=$work/$size.djpeg-ppm ;; esac
    record=$work/$size.$command
    cpu=$(median 3 "$record"); wall=$(median 1 "$record"); rss=$(median 2 "$record")
    printf '%-11s %-18s %8s %8s %9.1f %11s %11s %9s\n' "$size" "$command" "$cpu" "$wall" \
      "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(ratio "$cpu" "$(median 3 "$base")")" \
      "$(ratio "$wall" "$(median 1 "$base")")" "$(ratio "$rss" "$rgb_kb")"
  done
done
echo "(djpeg-ppm: djpeg -ppm of the same source to /dev/null; -rst: the photo with a restart marker every MCU row)"
"$root/build/kestrin_count_replaced" "$work/photo-${sizes[0]}.jpg" "$work/merged-${sizes[0]}.jpg"
