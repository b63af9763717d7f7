#!/usr/bin/env bash
# Writes the fuzz targets' seed corpus into a folder: small JPEGs of every
# coding the library reads, and the BMPs an editor or djpeg writes, in the
# input layout of each target, and the PNGs editors save.
set -euo pipefail
out=${1:?usage: make_corpus.sh folder}
mkdir -p "$out"/{decode,bmp_compare,retouched_rows,png_reader,merge,drop_road,splice,stored_extras,huffman_scan}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One byte of options, then the first file's length (4 bytes, little-endian),
# the first file and the second file.
le32() {
  local n=$1
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))"
  printf "\\x$(printf %02x $(((n >> 16) & 255)))\\x$(printf %02x $(((n >> 24) & 255)))"
}
pair() {  # options first second > out
  printf "\\x$(printf %02x "$1")"
  le32 "$(stat -c %s "$2")"
  cat "$2" "$3"
}

convert logo: -resize 24x16! ppm:"$work/small.ppm"
convert wizard: -resize 33x17! ppm:"$work/odd.ppm"
n=0
for picture in small odd; do
  for options in "-sample 2x2" "-sample 2x1" "-sample 1x1" "-sample 1x2" "-grayscale" "-progressive" \
                 "-restart 1" "-arithmetic" "-rgb" "-optimize -quality 30" "-quality 100 -sample 2x2"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    cjpeg $options "$work/$picture.ppm" > "$work/$n.jpg"
    cp "$work/$n.jpg" "$out/decode/$n.jpg"
    gray=""
    case "$options" in -grayscale) gray="-rgb" ;; esac
    # shellcheck disable=SC2086
    djpeg $gray -bmp "$work/$n.jpg" > "$work/$n.bmp"
    convert "$work/$n.bmp" -fill red -draw 'rectangle 2,3 9,7' -type TrueColor "BMP3:$work/$n-retouched.bmp"
    pair $((n % 16)) "$work/$n.jpg" "$work/$n-retouched.bmp" > "$out/merge/$n"
    pair $((n % 4)) "$work/$n.bmp" "$work/$n-retouched.bmp" > "$out/bmp_compare/$n"
  done
done

# The splice: each source with a map of every cell, of some or of none
# marked, and each way of the re-encode (options as in splice_fuzz.cpp);
# sources whose first component is sampled less than another, whose iMCUs
# hold several cells; and one with a map of another grid.
printf '\001' > "$work/every.cells"
printf '\000\007\000' > "$work/some.cells"
: > "$work/none.cells"
cjpeg -sample 1x1,2x2,1x1 "$work/odd.ppm" > "$work/$((n + 1)).jpg"
cjpeg -sample 2x1,1x2,1x1 "$work/odd.ppm" > "$work/$((n + 2)).jpg"
for source in $(seq $((n + 2))); do
  cells=(every some none)
  pair $((source * 5 % 64)) "$work/$source.jpg" "$work/${cells[source % 3]}.cells" > "$out/splice/$source"
done
pair 65 "$work/1.jpg" "$work/every.cells" > "$out/splice/other-grid"
# The source's own coding kept (bit 7) with rows re-encoded, so that the
# output's scan copies the source's bits: sequential sources with and
# without restart intervals, of one and several MCUs.
convert wizard: -resize 67x41! ppm:"$work/kept.ppm"
for options in "-sample 2x2" "-restart 1 -sample 2x2" "-restart 3B -sample 2x1" "-restart 1B -grayscale" "-sample 4x1"; do
  name=kept-$(echo "$options" | tr -d ' -')
  # shellcheck disable=SC2086
  cjpeg $options "$work/kept.ppm" > "$work/$name.jpg"
  pair $((128 + 1)) "$work/$name.jpg" "$work/some.cells" > "$out/splice/$name"
  pair $((128 + 3 + 8)) "$work/$name.jpg" "$work/every.cells" > "$out/splice/$name-every"
  # The scan reader: the file itself (option bit 0 clear), and its scan's
  # data bare, read with the standard tables in the layout of bits 1-5.
  { printf '\000'; cat "$work/$name.jpg"; } > "$out/huffman_scan/$name"
done
sos=$(LC_ALL=C grep -obUaP '\xff\xda' "$work/kept-restart1sample2x2.jpg" | head -n 1 | cut -d: -f1)
{ printf '\x09'; tail -c +$((sos + 15)) "$work/kept-restart1sample2x2.jpg"; } > "$out/huffman_scan/bare-420-restart"
sos=$(LC_ALL=C grep -obUaP '\xff\xda' "$work/kept-sample2x2.jpg" | head -n 1 | cut -d: -f1)
{ printf '\x01'; tail -c +$((sos + 15)) "$work/kept-sample2x2.jpg"; } > "$out/huffman_scan/bare-420"
for n in 1 3 5 7 16; do cp "$work/$n.jpg" "$work/seed.jpg"; { printf '\000'; cat "$work/seed.jpg"; } > "$out/huffman_scan/$n"; done

# The drop road's collage: pictures of its partners' size in samplings whose iMCUs
# differ from the partners', each as source and as drop, with each partner.
convert logo: -resize 40x24! ppm:"$work/partner.ppm"
for sampling in 2x2 1x1 2x1 2x1,2x1,2x1 1x2,1x2,1x2 1x2 grayscale; do
  case "$sampling" in grayscale) options=-grayscale ;; *) options="-sample $sampling" ;; esac
  # shellcheck disable=SC2086
  cjpeg $options "$work/partner.ppm" > "$work/partner.jpg"
  for role_and_partner in $(seq 0 11); do
    { printf "\\x$(printf %02x "$role_and_partner")"; cat "$work/partner.jpg"; } \
      > "$out/drop_road/${sampling//,/-}-$role_and_partner"
  done
done

# What cameras store around a picture, for the collage's last part: an
# Exif thumbnail (written by exiftool), a multi-picture file (its index
# written here: primary, large thumbnail, stereo view), a trailer.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
cjpeg -sample 2x2 "$work/small.ppm" > "$work/primary.jpg"
convert logo: -resize 16x8! ppm:- | cjpeg > "$work/thumb.jpg"
cp "$work/primary.jpg" "$work/exif.jpg"
if exiftool -q -overwrite_original "-ThumbnailImage<=$work/thumb.jpg" -Make=Kestrel "$work/exif.jpg" 2>/dev/null; then
  for map in 0 1; do { printf "\\x0$map"; cat "$work/exif.jpg"; } > "$out/stored_extras/exif-$map"; done
fi
mpf_payload() {  # first-picture size, then type:size of the others
  local count=$# entries=50 first=$1 at=$1
  shift
  printf 'MPF\0II*\0'; le32 8; le16 3
  le16 0xB000; le16 7; le32 4; printf '0100'
  le16 0xB001; le16 4; le32 1; le32 "$count"
  le16 0xB002; le16 7; le32 $((16 * count)); le32 "$entries"
  le32 0
  le32 0x20030000; le32 "$first"; le32 0; le32 0
  for picture in "$@"; do
    local type=${picture%:*} size=${picture#*:}
    le32 "$type"; le32 "$size"; le32 $((at - 10)); le32 0
    at=$((at + size))
  done
}
size_of() { stat -c %s "$1"; }
first_size=$(($(size_of "$work/primary.jpg") + 4 + 4 + 50 + 48))
{
  head -c 2 "$work/primary.jpg"
  printf '\xff\xe2'; payload_length=$((4 + 50 + 48 + 2)); printf "\\x$(printf %02x $((payload_length >> 8)))\\x$(printf %02x $((payload_length & 255)))"
  mpf_payload "$first_size" "0x010001:$(size_of "$work/thumb.jpg")" "0x020002:$(size_of "$work/1.jpg")"
  tail -c +3 "$work/primary.jpg"
  cat "$work/thumb.jpg" "$work/1.jpg"
  printf 'TRAILER\xff\xd9'
} > "$work/mpf.jpg"
for map in 0 1; do { printf "\\x0$map"; cat "$work/mpf.jpg"; } > "$out/stored_extras/mpf-$map"; done
# An AFCP trailer (big-endian): header, one TEXT entry, its data, and the
# end record pointing back at the header, all by absolute offsets.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))"; printf "\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
afcp_at=$(size_of "$work/primary.jpg")
{
  cat "$work/primary.jpg"
  printf 'AXS!01\0\1\0\0\0\0'
  printf 'TEXT'; be32 5; be32 $((afcp_at + 24))
  printf 'hello'
  printf 'AXS!'; be32 "$afcp_at"; be32 0
} > "$work/afcp.jpg"
for map in 0 1; do { printf "\\x0$map"; cat "$work/afcp.jpg"; } > "$out/stored_extras/afcp-$map"; done

# Several previews listed by the index: of the picture's shape, damaged (an
# undefined quantization table), and claiming a 4K frame with no data.
convert "$work/small.ppm" -resize 12x8! ppm:- | cjpeg -quality 60 > "$work/preview.jpg"
byte_at() {  # file, offset, byte in hex: writes it there
  printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
sof=$(LC_ALL=C grep -obUaP '\xff\xc0' "$work/preview.jpg" | head -n 1 | cut -d: -f1)
cp "$work/preview.jpg" "$work/damaged.jpg"
byte_at "$work/damaged.jpg" $((sof + 12)) 05
cp "$work/preview.jpg" "$work/claiming.jpg"
for field in 5:08 6:70 7:0f 8:00; do byte_at "$work/claiming.jpg" $((sof + ${field%:*})) "${field#*:}"; done
previews=("$work/preview.jpg" "$work/damaged.jpg" "$work/claiming.jpg" "$work/preview.jpg")
listed=()
for picture in "${previews[@]}"; do listed+=("0x010001:$(size_of "$picture")"); done
mpf_length=$((4 + 50 + 16 * (${#previews[@]} + 1)))
first_size=$(($(size_of "$work/primary.jpg") + 2 + 2 + mpf_length))
{
  head -c 2 "$work/primary.jpg"
  printf '\xff\xe2'; payload_length=$((mpf_length + 2)); printf "\\x$(printf %02x $((payload_length >> 8)))\\x$(printf %02x $((payload_length & 255)))"
  mpf_payload "$first_size" "${listed[@]}"
  tail -c +3 "$work/primary.jpg"
  cat "${previews[@]}"
} > "$work/previews.jpg"
for map in 0 1; do { printf "\\x0$map"; cat "$work/previews.jpg"; } > "$out/stored_extras/previews-$map"; done

# Stored pictures in the other places cameras and editors keep them, each a
# preview of the picture's shape: Photoshop's thumbnail resource, a FlashPix
# segment, a JFXX thumbnail, a second Exif segment after an unreadable one,
# and a picture after EOI.
segment() {  # marker, payload file
  local length=$(($(size_of "$2") + 2))
  printf "\\xff\\x$1\\x$(printf %02x $((length >> 8)))\\x$(printf %02x $((length & 255)))"
  cat "$2"
}
be32() { printf "\\x$(printf %02x $((($1 >> 24) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $(($1 & 255)))"; }
preview_size=$(size_of "$work/preview.jpg")
{
  printf 'Photoshop 3.0\0'
  printf '8BIM\x04\x0c\0\0'; be32 $((28 + preview_size))
  be32 1; be32 12; be32 8; be32 36; be32 288; be32 "$preview_size"; printf '\0\x18\0\x01'
  cat "$work/preview.jpg"
  [ $((preview_size % 2)) -eq 1 ] && printf '\0'
} > "$work/photoshop.bin"
{ printf 'FPXR\0\0\x02'; printf '\x11%.0s' $(seq 16); cat "$work/preview.jpg"; printf '\x22%.0s' $(seq 8); } > "$work/fpxr.bin"
{ printf 'JFXX\0\x10'; cat "$work/preview.jpg"; } > "$work/jfxx.bin"
{ printf 'Exif\0\0II*\0\xff\xff\xff\x7f'; } > "$work/bad-exif.bin"
# The Exif segment exiftool wrote into exif.jpg, after its JFIF segment.
: > "$work/good-exif.bin"
at=2
while [ -s "$work/exif.jpg" ] && [ "$at" -lt "$(size_of "$work/exif.jpg")" ]; do
  read -r ff code high low < <(od -An -tu1 -j"$at" -N4 "$work/exif.jpg")
  [ "$ff" = 255 ] && [ "$code" != 218 ] || break
  length=$((high * 256 + low))
  if [ "$code" = 225 ]; then
    tail -c +$((at + 5)) "$work/exif.jpg" | head -c $((length - 2)) > "$work/good-exif.bin"
    break
  fi
  at=$((at + 2 + length))
done
for place in photoshop:ed fpxr:e2 jfxx:e0 second-exif:e1 trailer:; do
  name=${place%:*} marker=${place#*:}
  {
    head -c 2 "$work/primary.jpg"
    case "$name" in
      second-exif) segment e1 "$work/bad-exif.bin"; [ -s "$work/good-exif.bin" ] && segment e1 "$work/good-exif.bin" ;;
      trailer) ;;
      *) segment "$marker" "$work/$name.bin" ;;
    esac
    tail -c +3 "$work/primary.jpg"
    [ "$name" = trailer ] && cat "$work/preview.jpg" "$work/thumb.jpg"
  } > "$work/$name.jpg"
  for map in 0 1; do { printf "\\x0$map"; cat "$work/$name.jpg"; } > "$out/stored_extras/$name-$map"; done
done

# The BMP forms the readers meet: 24-bit, 32-bit with a 124-byte header, 8-bit
# with a palette, the 12-byte core header, and a top-down picture. They are
# 40x24, the size of the encode target's partner JPEG, which refuses any other.
convert logo: -resize 40x24! ppm:"$work/partner.ppm"
cjpeg -sample 2x2 "$work/partner.ppm" > "$work/partner.jpg"
djpeg -bmp "$work/partner.jpg" > "$work/b24.bmp"
convert "$work/b24.bmp" -alpha set "BMP:$work/b32.bmp"
djpeg -bmp -colors 16 "$work/partner.jpg" > "$work/b8.bmp"
djpeg -os2 "$work/partner.jpg" > "$work/os2.bmp"
cp "$work/b24.bmp" "$work/topdown.bmp"
height=$(od -An -tu4 -j22 -N4 "$work/b24.bmp")
le32 $(((1 << 32) - height)) | dd of="$work/topdown.bmp" bs=1 seek=22 conv=notrunc status=none
tint=0
for bmp in b24 b32 b8 os2 topdown; do
  for options in $tint $((tint + 8)) $((tint + 16)); do
    { printf "\\x$(printf %02x "$options")"; cat "$work/$bmp.bmp"; } > "$out/retouched_rows/$bmp-$options"
  done
  pair $((tint % 4)) "$work/b24.bmp" "$work/$bmp.bmp" > "$out/bmp_compare/$bmp"
  pair "$tint" "$work/partner.jpg" "$work/$bmp.bmp" > "$out/merge/$bmp"
  tint=$((tint + 1))
done
echo "Seed corpus in $out: $(find "$out" -type f | wc -l) files"

# The PNG forms a merge meets (8-bit RGB, RGB with alpha, grey, grey with
# alpha, palette, fewer bits, a transparent colour, interlaced) and the one
# it refuses (16 bits), all 40x24 like the partner JPEG. Each goes to the
# PNG reader, as the retouched picture of the comparison, of the encode and
# of the whole merge.
convert "$work/b24.bmp" PNG24:"$work/rgb.png"
convert "$work/b24.bmp" -alpha set PNG32:"$work/rgba.png"
convert "$work/b24.bmp" -colorspace Gray -type Grayscale "$work/grey.png"
convert "$work/b24.bmp" -colorspace Gray -alpha set -define png:color-type=4 "$work/grey-alpha.png"
convert "$work/b24.bmp" -colors 200 PNG8:"$work/palette.png"
convert "$work/b24.bmp" -monochrome "$work/one-bit.png"
convert "$work/b24.bmp" -transparent white PNG32:"$work/transparent.png"
convert "$work/b24.bmp" -interlace PNG PNG24:"$work/interlaced.png"
convert "$work/b24.bmp" -colorspace Gray -interlace PNG "$work/grey-interlaced.png"
convert "$work/b24.bmp" PNG48:"$work/deep.png"
tint=0
for png in rgb rgba grey grey-alpha palette one-bit transparent interlaced grey-interlaced deep; do
  for options in 0 1; do
    { printf "\\x0$options"; cat "$work/$png.png"; } > "$out/png_reader/$png-$options"
  done
  { printf "\\x$(printf %02x $((tint % 32)))"; cat "$work/$png.png"; } > "$out/retouched_rows/$png"
  pair $((tint % 4)) "$work/b24.bmp" "$work/$png.png" > "$out/bmp_compare/$png"
  pair $((tint % 16)) "$work/partner.jpg" "$work/$png.png" > "$out/merge/$png"
  tint=$((tint + 1))
done
