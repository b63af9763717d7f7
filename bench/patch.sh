#!/usr/bin/env bash
# A part of a huge picture retouched: kestrin -decode --region and
# kestrin -merge --at with a 1000x1000 patch, side by side with the whole
# merge of the same retouch (the whole picture decoded to a BMP, the patch
# laid on it), on a photo-like 4:2:0 q90 picture of 30000x20000 (600
# megapixels; PATCH_SIZE says otherwise); interleaved runs, medians. The
# patch merge's output must be the whole merge's, byte for byte.
# Targets: the region's decode and the patch's merge each within the whole
# merge's peak RSS and at most half its CPU time (user + system).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup

size=${PATCH_SIZE:-30000x20000}
width=${size%x*}
height=${size#*x}
x=$((width / 2 + 3)) y=$((height / 2 + 5))  # off the MCU grid: the region is widened
photo=$work/huge-$size.jpg
whole=$work/huge-whole-$size.bmp

# The 6000x4000 photo's pixels repeated, every other copy mirrored so that
# no seam shows, streamed into cjpeg: ImageMagick stops short of this size.
if [ ! -s "$photo" ]; then
  [ -s "$work/photo-6000x4000.jpg" ] || PHOTO_SIZE=6000x4000 "$root/bench/make_photo.sh" "$work/photo-6000x4000.jpg"
  djpeg -ppm "$work/photo-6000x4000.jpg" > "$work/tile.ppm"
  jpegtran -flip horizontal -perfect "$work/photo-6000x4000.jpg" | djpeg -ppm > "$work/tile-mirrored.ppm"
  python3 - "$work/tile.ppm" "$work/tile-mirrored.ppm" "$width" "$height" <<'EOF' | cjpeg -quality 90 -sample 2x2 > "$photo"
import sys
def rows_of(path):
    data = open(path, 'rb').read()
    end = 0
    for _ in range(3):  # magic, size, maximum: three lines
        end = data.index(b'\n', end) + 1
    tw, th = map(int, data[:end].split()[1:3])
    return tw, th, [data[end + r * tw * 3: end + (r + 1) * tw * 3] for r in range(th)]
tw, th, rows = rows_of(sys.argv[1])
_, _, mirrored = rows_of(sys.argv[2])
w, h = int(sys.argv[3]), int(sys.argv[4])
out = sys.stdout.buffer
out.write(b'P6\n%d %d\n255\n' % (w, h))
for y in range(h):
    band, r = divmod(y, th)
    r = r if band % 2 == 0 else th - 1 - r
    line = b''.join(rows[r] if k % 2 == 0 else mirrored[r] for k in range(-(-w // tw)))
    out.write(line[:w * 3])
EOF
  rm -f "$work/tile.ppm" "$work/tile-mirrored.ppm"
fi

# The part decoded once, a rectangle painted on it, and the whole retouch:
# the whole picture decoded with the part laid on it, row by row in place.
"$kestrin" -decode "$photo" "$work/part.bmp" --region "$x,$y,1000,1000" > "$work/region.txt"
read -r px py <<< "$(sed -n 's/.*--at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$work/region.txt")"
convert "$work/part.bmp" -fill '#3060c0' -draw 'rectangle 200,300 650,520' -type TrueColor "BMP3:$work/patch.bmp"
djpeg -bmp "$photo" > "$whole"
python3 - "$work/patch.bmp" "$whole" "$px" "$py" <<'EOF'
import struct, sys
def layout(f):
    f.seek(10); offset, = struct.unpack('<I', f.read(4))
    f.seek(18); w, h = struct.unpack('<ii', f.read(8))
    return offset, w, h, (w * 3 + 3) // 4 * 4
px, py = int(sys.argv[3]), int(sys.argv[4])
with open(sys.argv[1], 'rb') as patch, open(sys.argv[2], 'r+b') as whole:
    p_off, pw, ph, p_stride = layout(patch)
    w_off, ww, wh, w_stride = layout(whole)
    for r in range(ph):  # bottom-up in both
        patch.seek(p_off + (ph - 1 - r) * p_stride)
        row = patch.read(pw * 3)
        whole.seek(w_off + (wh - 1 - (py + r)) * w_stride + px * 3)
        whole.write(row)
EOF

rm -f "$work"/patch.{whole,region,patch}
for _ in $(seq "${BENCH_RUNS:-3}"); do
  measure "$work/patch.whole" env TMPDIR="$work" "$kestrin" -merge "$photo" "$whole" "$work/merged-whole.jpg"
  measure "$work/patch.region" "$kestrin" -decode "$photo" "$work/region.bmp" --region "$x,$y,1000,1000"
  measure "$work/patch.patch" env TMPDIR="$work" "$kestrin" -merge "$photo" "$work/patch.bmp" \
    "$work/merged-patch.jpg" --at "$px,$py"
done
cmp "$work/merged-whole.jpg" "$work/merged-patch.jpg"
echo "the patch merge's output is the whole merge's, byte for byte"

printf '%-14s %8s %10s %8s %8s %8s\n' "$size" wall_s rss_MB cpu_s cpu/whole rss/whole
whole_cpu=$(median 3 "$work/patch.whole")
whole_rss=$(median 2 "$work/patch.whole")
for run in whole region patch; do
  record=$work/patch.$run
  printf '%-14s %8s %10d %8s %8s %8s\n' "$run" "$(median 1 "$record")" $(($(median 2 "$record" | cut -d. -f1) / 1024)) \
    "$(median 3 "$record")" "$(ratio "$(median 3 "$record")" "$whole_cpu")" "$(ratio "$(median 2 "$record")" "$whole_rss")"
done
