#!/usr/bin/env bash
# Small hostile inputs against kestrin -merge: for each, the wall time, the
# peak RSS, the exit status and the result's first lines. It asserts
# nothing (the outcomes are asserted by the tests); it shows the cost.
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
#   header-65500       a grayscale header claiming 65500x65500, with a BMP of
#                      another size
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

  convert logo: -resize '8x8!' ppm:- | cjpeg -grayscale -quality 50 -optimize | frame 65500 65500 > "$work/header-65500.jpg"
  cp "$work/first.bmp" "$work/header-65500.bmp"
}

[ -s "$work/header-65500.jpg" ] || make_inputs

echo "kestrin: $KESTRIN"
printf '%-15s %10s %8s %12s %5s  %s\n' case bytes wall_s peak_rss_mb exit result
for name in mpf-64 mpf-256 mpf-sparse-1g mpf-damaged scans-3000 appn-100000 header-65500; do
  rm -f "$work/out.jpg"
  set +e
  (ulimit -v $((4 << 20)); exec /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    timeout 900 "$KESTRIN" -merge "$work/$name.jpg" "$work/$name.bmp" "$work/out.jpg") > "$work/result.txt" 2>&1
  status=$?
  set -e
  wall=- rss=0
  read -r wall rss < <(grep -E '^[0-9.]+ [0-9]+$' "$work/time.txt" | tail -n 1) || true
  result=$(grep -v '^$' "$work/result.txt" | grep -v '^Command ' | head -n 2 | paste -sd'|' | cut -c1-90)
  printf '%-15s %10s %8s %12s %5s  %s\n' "$name" "$(stat -c %s "$work/$name.jpg")" "$wall" \
    "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$status" "$result"
done
