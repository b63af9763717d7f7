#!/usr/bin/env bash
# Small hostile inputs against kestrin -merge: for each, the wall time, the
# CPU time (user and system), the peak RSS, the exit status and the
# result's first lines; then, for the inputs made at two sizes, how much
# more CPU the larger costs. It asserts nothing (the outcomes are asserted
# by the tests); it shows the cost.
#   bench/hostile.sh                      this tree's build
#   KESTRIN=/path/to/kestrin bench/hostile.sh   another build (say, main's)
# Each run is held to 4 GB of address space (ulimit -v) and 15 minutes.
# The inputs, made here with cjpeg, ImageMagick and perl:
#   mpf-64, mpf-256    an MPF index listing 64 or 256 "large thumbnails" that
#                      are only headers claiming 3840x2160 (no picture data)
#   mpf-sparse-1g      a preview in the index that is 1 GB of sparse file
#   mpf-damaged        a preview whose frame header names an undefined table
#   scans-3000         a 4000x3000 progressive file whose last scan is
#                      repeated to 3,000 scans
#   appn-100000        100,000 empty APPn segments before the frame header
#   after-scan-250k, after-scan-1m
#                      250,000 or 1,000,000 empty APPn segments between the
#                      scan and EOI (1 MB, 4 MB)
#   hidden-starts-1m, hidden-starts-4m
#                      a trailer after EOI of 16 or 64 segments of 64 KB
#                      chained by their lengths, each payload packed with
#                      the starts of streams (a SOI and a 64 KB segment) that
#                      chain through every segment after them (1 MB, 4 MB)
#   header-65500       a grayscale header claiming 65500x65500, with a BMP of
#                      another size
#   trailer-4k-7500, trailer-4k-30000
#                      7,500 (30,000) arithmetic-coded flat 3840x2160 pictures
#                      of about 100 bytes each after the picture's EOI
#   mpf-4k-1000, mpf-4k-4000
#                      an MPF index listing 1,000 (4,000) such pictures as
#                      large thumbnails
#   exif-200, exif-800 200 (800) Exif segments, each ending with a tiny flat
#                      160x120 thumbnail
#   stored-scans-40000, stored-scans-160000
#                      a flat 3840x2160 progressive picture after the EOI,
#                      its last scan repeated to 40,000 (160,000) scans
# and retouched PNGs of the 320x240 picture, made with Debian's python3 (zlib, Pillow):
#   png-text-2g        a ~200-byte PNG whose text chunk claims 2 GB
#   png-zeros-1g       the rows, then 1 GB of zeros in the same compressed data
#   png-empty          an empty file named .png
#   png-short          the PNG signature's first 7 bytes
#   png-text-crc       a text chunk whose checksum is wrong
#   png-palette        a palette picture with a pixel past its 4 entries
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-$root/bench/out}/hostile
mkdir -p "$work"
if [ -z "${KESTRIN:-}" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target kestrin >/dev/null
  KESTRIN=$root/build/kestrin
fi

# A small picture and its BMP with one pixel changed, so that previews are renewed.
small() {  # OUT.jpg [cjpeg options]
  local out=$1
  shift
  convert logo: -resize '320x240!' ppm:- | cjpeg -quality 85 "$@" > "$out"
}
retouch_one_pixel() {  # JPEG OUT.bmp
  djpeg -bmp "$1" 2>/dev/null | convert bmp:- -fill red -draw 'point 10,10' -type TrueColor "BMP3:$2"
}

# perl builds the byte-level inputs. mpf FIRST OUT COUNT PREVIEW [SIZE]: FIRST
# with an MPF index listing COUNT copies of PREVIEW after its EOI, each as a
# large thumbnail of SIZE bytes (default: the preview's own size; a larger
# size is made up with a sparse hole).
mpf() {
  perl -e '
    my ($first_path, $out, $count, $preview_path, $listed) = @ARGV;
    local $/;
    open(my $f, "<:raw", $first_path) or die; my $first = <$f>; close $f;
    open(my $p, "<:raw", $preview_path) or die; my $preview = <$p>; close $p;
    $listed ||= length $preview;
    my $n = $count + 1;
    my $entries_at = 8 + 2 + 3 * 12 + 4;
    my $payload = "MPF\0II" . pack("vV", 42, 8) . pack("v", 3)
      . pack("vvV", 0xB000, 7, 4) . "0100"
      . pack("vvVV", 0xB001, 4, 1, $n)
      . pack("vvVV", 0xB002, 7, 16 * $n, $entries_at) . pack("V", 0);
    my $payload_size = length($payload) + 16 * $n;
    my $insert_at = 2;
    $insert_at = 4 + unpack("n", substr($first, 4, 2)) if substr($first, 2, 2) eq "\xFF\xE0";
    my $first_size = length($first) + 4 + $payload_size;
    my $mp_header = $insert_at + 8;
    $payload .= pack("VVVvv", 0x20030000, $first_size, 0, 0, 0);
    for my $i (0 .. $count - 1) {
      $payload .= pack("VVVvv", 0x010001, $listed, $first_size + $i * $listed - $mp_header, 0, 0);
    }
    open(my $o, ">:raw", $out) or die;
    print $o substr($first, 0, $insert_at), "\xFF\xE2", pack("n", length($payload) + 2), $payload,
      substr($first, $insert_at);
    for my $i (0 .. $count - 1) {
      print $o $preview;
      print $o "\0" x ($listed - length $preview) if $listed > length $preview && $listed < 65536;
    }
    close $o;
    truncate($out, $first_size + $count * $listed) or die if $listed >= 65536;
  ' "$@"
}

# A JPEG's frame header changed: frame WIDTH HEIGHT [TABLE] < IN > OUT (TABLE:
# the first component's quantization table number).
frame() {
  perl -e '
    my ($w, $h, $table) = @ARGV;
    local $/; binmode STDIN; binmode STDOUT; my $j = <STDIN>;
    my $at = index($j, "\xFF\xC0"); $at = index($j, "\xFF\xC2") if $at < 0; die "no frame" if $at < 0;
    substr($j, $at + 5, 4) = pack("nn", $h, $w);
    substr($j, $at + 12, 1) = chr($table) if defined $table;
    print $j;
  ' "$@"
}

# exif FIRST OUT COUNT THUMBNAIL: FIRST with COUNT Exif segments after its
# SOI, each a little-endian TIFF whose IFD1 names THUMBNAIL, which ends it.
exif() {
  perl -e '
    my ($first_path, $out, $count, $thumbnail_path) = @ARGV;
    local $/;
    open(my $f, "<:raw", $first_path) or die; my $first = <$f>; close $f;
    open(my $t, "<:raw", $thumbnail_path) or die; my $thumbnail = <$t>; close $t;
    my $tiff = "II*\0" . pack("V", 8) . pack("vV", 0, 14)
      . pack("v", 2) . pack("vvVV", 0x0201, 4, 1, 44) . pack("vvVV", 0x0202, 4, 1, length $thumbnail)
      . pack("V", 0) . $thumbnail;
    my $payload = "Exif\0\0" . $tiff;
    open(my $o, ">:raw", $out) or die;
    print $o substr($first, 0, 2), ("\xFF\xE1" . pack("n", length($payload) + 2) . $payload) x $count,
      substr($first, 2);
    close $o;
  ' "$@"
}

make_inputs() {
  small "$work/first.jpg" -sample 2x2
  retouch_one_pixel "$work/first.jpg" "$work/first.bmp"

  # A header claiming 3840x2160 (tables, frame and scan headers), then EOI.
  convert logo: -resize '16x16!' ppm:- | cjpeg -quality 50 -sample 2x2 -optimize | frame 3840 2160 |
    perl -e '
      local $/; binmode STDIN; binmode STDOUT; my $j = <STDIN>;
      my $scan = index($j, "\xFF\xDA");
      print substr($j, 0, $scan + 2 + unpack("n", substr($j, $scan + 2, 2))), "\xFF\xD9";
    ' > "$work/header-only.jpg"
  mpf "$work/first.jpg" "$work/mpf-64.jpg" 64 "$work/header-only.jpg"
  mpf "$work/first.jpg" "$work/mpf-256.jpg" 256 "$work/header-only.jpg"

  small "$work/preview.jpg" -sample 2x2
  mpf "$work/first.jpg" "$work/mpf-sparse-1g.jpg" 1 "$work/preview.jpg" $((1 << 30))
  frame 320 240 5 < "$work/preview.jpg" > "$work/damaged-preview.jpg"
  mpf "$work/first.jpg" "$work/mpf-damaged.jpg" 1 "$work/damaged-preview.jpg"
  for name in mpf-64 mpf-256 mpf-sparse-1g mpf-damaged; do cp "$work/first.bmp" "$work/$name.bmp"; done

  # 4000x3000 flat grey, progressive: every scan after the first few is a
  # few bytes of end-of-band runs, and each costs a pass over all blocks.
  convert -size 4000x3000 xc:'#808080' ppm:- | cjpeg -quality 85 -progressive > "$work/progressive.jpg"
  perl -e '
    local $/; binmode STDIN; binmode STDOUT; my $j = <STDIN>;
    my $last = rindex($j, "\xFF\xDA"); my $end = length($j) - 2;
    my $scans = () = $j =~ /\xFF\xDA/g;
    print substr($j, 0, $end), substr($j, $last, $end - $last) x (3000 - $scans), "\xFF\xD9";
  ' < "$work/progressive.jpg" > "$work/scans-3000.jpg"
  djpeg -bmp "$work/progressive.jpg" > "$work/scans-3000.bmp"

  perl -e '
    local $/; binmode STDIN; binmode STDOUT; my $j = <STDIN>;
    print substr($j, 0, 2), "\xFF\xE5\x00\x02" x 100000, substr($j, 2);
  ' < "$work/first.jpg" > "$work/appn-100000.jpg"
  djpeg -bmp "$work/first.jpg" > "$work/appn-100000.bmp"

  for count in 250000 1000000; do
    perl -e '
      local $/; binmode STDIN; binmode STDOUT; my $j = <STDIN>;
      print substr($j, 0, length($j) - 2), "\xFF\xE5\x00\x02" x $ARGV[0], "\xFF\xD9";
    ' "$count" < "$work/first.jpg" > "$work/after-scan-$((count / 1000))k.jpg"
  done
  mv "$work/after-scan-1000k.jpg" "$work/after-scan-1m.jpg"
  for units in 16 64; do
    perl -e '
      local $/; binmode STDIN; binmode STDOUT; my $j = <STDIN>;
      my $unit = "\xFF\xE1\xFF\xFF" . "\xFF\xD8\xFF\xE1\xFF\xFF" x 10922 . "\x20";
      print $j, "\xFF\xD8", $unit x $ARGV[0];
    ' "$units" < "$work/first.jpg" > "$work/hidden-starts-$((units / 16))m.jpg"
  done
  for name in after-scan-250k after-scan-1m hidden-starts-1m hidden-starts-4m; do
    cp "$work/first.bmp" "$work/$name.bmp"
  done

  convert logo: -resize '8x8!' ppm:- | cjpeg -grayscale -quality 50 -optimize | frame 65500 65500 > "$work/header-65500.jpg"
  cp "$work/first.bmp" "$work/header-65500.bmp"
}

make_stored_picture_inputs() {
  convert -size 3840x2160 xc:'#808080' ppm:- > "$work/flat-4k.ppm"
  cjpeg -arithmetic -quality 50 "$work/flat-4k.ppm" > "$work/flat-4k.jpg"
  for count in 7500 30000; do
    { cat "$work/first.jpg"; for _ in $(seq "$count"); do cat "$work/flat-4k.jpg"; done; } > "$work/trailer-4k-$count.jpg"
    cp "$work/first.bmp" "$work/trailer-4k-$count.bmp"
  done
  for count in 1000 4000; do
    mpf "$work/first.jpg" "$work/mpf-4k-$count.jpg" "$count" "$work/flat-4k.jpg"
    cp "$work/first.bmp" "$work/mpf-4k-$count.bmp"
  done
  convert -size 160x120 xc:'#808080' ppm:- | cjpeg -quality 50 -optimize > "$work/flat-thumbnail.jpg"
  for count in 200 800; do
    exif "$work/first.jpg" "$work/exif-$count.jpg" "$count" "$work/flat-thumbnail.jpg"
    cp "$work/first.bmp" "$work/exif-$count.bmp"
  done
  cjpeg -quality 85 -progressive "$work/flat-4k.ppm" > "$work/flat-4k-progressive.jpg"
  for count in 40000 160000; do
    perl -e '
      my $count = shift; local $/; binmode STDIN; binmode STDOUT; my $j = <STDIN>;
      my $last = rindex($j, "\xFF\xDA"); my $end = length($j) - 2;
      my $scans = () = $j =~ /\xFF\xDA/g;
      print substr($j, 0, $end), substr($j, $last, $end - $last) x ($count - $scans), "\xFF\xD9";
    ' "$count" < "$work/flat-4k-progressive.jpg" > "$work/stored-scans.jpg"
    cat "$work/first.jpg" "$work/stored-scans.jpg" > "$work/stored-scans-$count.jpg"
    cp "$work/first.bmp" "$work/stored-scans-$count.bmp"
  done
  rm -f "$work/flat-4k.ppm" "$work/stored-scans.jpg"
}

# Each case's source is first.jpg; its retouched picture, name.png.
make_png_inputs() {
  for name in png-text-2g png-zeros-1g png-empty png-short png-text-crc png-palette; do
    cp "$work/first.jpg" "$work/$name.jpg"
  done
  (cd "$work" && /usr/bin/python3 -c '
import struct, zlib
from PIL import Image
def chunk(kind, data, crc_change=0):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) ^ crc_change)
im = Image.open("first.bmp").convert("RGB")
W, H = im.size
signature = b"\x89PNG\r\n\x1a\n"
def header(colour_type=2):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, colour_type, 0, 0, 0))
def idats(data):
    return b"".join(chunk(b"IDAT", data[at:at + 65536]) for at in range(0, len(data), 65536))
end = chunk(b"IEND", b"")
def write(name, *parts):
    open(name, "wb").write(signature + b"".join(parts))
rgb = im.tobytes()
raw = b"".join(b"\0" + rgb[y * W * 3:(y + 1) * W * 3] for y in range(H))
write("png-text-2g.png", header(), struct.pack(">I", 0x7fffffff), b"tEXt", b"Comment\0" + b"x" * 150)
compressor = zlib.compressobj(9)
data = compressor.compress(raw)
for _ in range(1024):
    data += compressor.compress(bytes(1 << 20))
write("png-zeros-1g.png", header(), idats(data + compressor.flush()), end)
open("png-empty.png", "wb").close()
open("png-short.png", "wb").write(signature[:7])
write("png-text-crc.png", header(), chunk(b"tEXt", b"Comment\0retouched", 1), idats(zlib.compress(raw)), end)
indexes = bytes((x + y) % 4 if (x, y) != (W // 2, H // 2) else 200 for y in range(H) for x in range(W))
lines = b"".join(b"\0" + indexes[y * W:(y + 1) * W] for y in range(H))
palette = bytes(v for i in range(4) for v in (i * 60, 255 - i * 60, 7))
write("png-palette.png", header(3), chunk(b"PLTE", palette), idats(zlib.compress(lines)), end)
')
}

[ -s "$work/hidden-starts-4m.jpg" ] || make_inputs
[ -s "$work/png-palette.png" ] || make_png_inputs
[ -s "$work/stored-scans-160000.jpg" ] || make_stored_picture_inputs

echo "kestrin: $KESTRIN"
declare -A cpu=()
printf '%-20s %10s %8s %7s %12s %5s  %s\n' case bytes wall_s cpu_s peak_rss_mb exit result
for name in mpf-64 mpf-256 mpf-sparse-1g mpf-damaged scans-3000 appn-100000 after-scan-250k after-scan-1m \
    hidden-starts-1m hidden-starts-4m header-65500 \
    png-text-2g png-zeros-1g png-empty png-short png-text-crc png-palette \
    trailer-4k-7500 trailer-4k-30000 mpf-4k-1000 mpf-4k-4000 exif-200 exif-800 \
    stored-scans-40000 stored-scans-160000; do
  # The hostile file: the source, or a retouched PNG.
  hostile=$work/$name.jpg retouched=$work/$name.bmp
  [ -e "$work/$name.png" ] && hostile=$work/$name.png retouched=$work/$name.png
  rm -f "$work/out.jpg"
  set +e
  (ulimit -v $((4 << 20)); exec /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
    timeout 900 "$KESTRIN" -merge "$work/$name.jpg" "$retouched" "$work/out.jpg") > "$work/result.txt" 2>&1
  status=$?
  set -e
  wall=- user=0 system=0 rss=0
  read -r wall user system rss < <(grep -E '^[0-9.]+ [0-9.]+ [0-9.]+ [0-9]+$' "$work/time.txt" | tail -n 1) || true
  result=$(grep -v '^$' "$work/result.txt" | grep -v '^Command ' | head -n 2 | paste -sd'|' | cut -c1-90)
  cpu[$name]=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  printf '%-20s %10s %8s %7s %12s %5s  %s\n' "$name" "$(stat -c %s "$hostile")" "$wall" "${cpu[$name]}" \
    "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$status" "$result"
done
# Four times the input should cost about four times the CPU, not sixteen.
for pair in "after-scan-1m after-scan-250k" "hidden-starts-4m hidden-starts-1m" \
    "trailer-4k-30000 trailer-4k-7500" "mpf-4k-4000 mpf-4k-1000" "exif-800 exif-200" \
    "stored-scans-160000 stored-scans-40000"; do
  read -r large small <<< "$pair"
  echo "$large against $small (4x the bytes): $(awk -v a="${cpu[$large]}" -v b="${cpu[$small]}" \
    'BEGIN { if (b > 0) printf "%.1fx", a / b; else printf "-" }') the CPU time"
done
