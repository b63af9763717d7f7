#!/usr/bin/env bash
# Writes the fuzz targets' seed corpus into a folder: small JPEGs of every
# coding the library reads, and the BMPs an editor or djpeg writes, in the
# input layout of each target.
set -euo pipefail
out=${1:?usage: make_corpus.sh folder}
mkdir -p "$out"/{decode,bmp_compare,bmp_row_source,merge,collage,stored_extras}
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

# The collage: pictures of its partners' size in samplings whose iMCUs
# differ from the partners', each as source and as drop, with each partner.
convert logo: -resize 40x24! ppm:"$work/partner.ppm"
for sampling in 2x2 1x1 2x1 2x1,2x1,2x1 1x2,1x2,1x2 1x2 grayscale; do
  case "$sampling" in grayscale) options=-grayscale ;; *) options="-sample $sampling" ;; esac
  # shellcheck disable=SC2086
  cjpeg $options "$work/partner.ppm" > "$work/partner.jpg"
  for role_and_partner in $(seq 0 11); do
    { printf "\\x$(printf %02x "$role_and_partner")"; cat "$work/partner.jpg"; } \
      > "$out/collage/${sampling//,/-}-$role_and_partner"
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
mpf_payload() {  # first-picture size, then the sizes of the others
  local count=$# entries=50 first=$1 at=$1
  shift
  printf 'MPF\0II*\0'; le32 8; le16 3
  le16 0xB000; le16 7; le32 4; printf '0100'
  le16 0xB001; le16 4; le32 1; le32 "$count"
  le16 0xB002; le16 7; le32 $((16 * count)); le32 "$entries"
  le32 0
  le32 0x20030000; le32 "$first"; le32 0; le32 0
  local type=0x010001
  for size in "$@"; do
    le32 "$type"; le32 "$size"; le32 $((at - 10)); le32 0
    at=$((at + size))
    type=0x020002
  done
}
size_of() { stat -c %s "$1"; }
first_size=$(($(size_of "$work/primary.jpg") + 4 + 4 + 50 + 48))
{
  head -c 2 "$work/primary.jpg"
  printf '\xff\xe2'; payload_length=$((4 + 50 + 48 + 2)); printf "\\x$(printf %02x $((payload_length >> 8)))\\x$(printf %02x $((payload_length & 255)))"
  mpf_payload "$first_size" "$(size_of "$work/thumb.jpg")" "$(size_of "$work/1.jpg")"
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

# The BMP forms the readers meet: 24-bit, 32-bit with a 124-byte header, 8-bit
# with a palette, the 12-byte core header, and a top-down picture.
djpeg -bmp "$work/1.jpg" > "$work/b24.bmp"
convert "$work/b24.bmp" -alpha set "BMP:$work/b32.bmp"
djpeg -bmp -colors 16 "$work/1.jpg" > "$work/b8.bmp"
djpeg -os2 "$work/1.jpg" > "$work/os2.bmp"
cp "$work/b24.bmp" "$work/topdown.bmp"
height=$(od -An -tu4 -j22 -N4 "$work/b24.bmp")
le32 $(((1 << 32) - height)) | dd of="$work/topdown.bmp" bs=1 seek=22 conv=notrunc status=none
tint=0
for bmp in b24 b32 b8 os2 topdown; do
  for options in $tint $((tint + 8)) $((tint + 16)); do
    { printf "\\x$(printf %02x "$options")"; cat "$work/$bmp.bmp"; } > "$out/bmp_row_source/$bmp-$options"
  done
  pair $((tint % 4)) "$work/b24.bmp" "$work/$bmp.bmp" > "$out/bmp_compare/$bmp"
  pair "$tint" "$work/1.jpg" "$work/$bmp.bmp" > "$out/merge/$bmp"
  tint=$((tint + 1))
done
echo "Seed corpus in $out: $(find "$out" -type f | wc -l) files"
