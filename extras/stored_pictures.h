// The pictures a file stores of its main picture (thumbnails and previews,
// in whatever segment or trailer holds them), found, told from other
// pictures by their pixels, and made again from the merged picture so that
// none shows what a retouch removed. A picture made again keeps its old
// size, orientation (a preview may show the picture turned or mirrored),
// framing (the picture whole, within black bands where the shapes differ,
// or cropped to fill), components, sampling and tables, and its old place: in a
// segment or a trailer, no byte around it moves, the rest of its old range
// is cleared, and only a length field that names its own length changes.
// Multi-picture previews, which the index lets move, are written whole,
// with their own Exif thumbnail made again too.
// Pictures that are not of the main picture, pictures Kestrin cannot
// decode or encode, and those the file's work budget (a small multiple of
// the main picture's pixels and of the file's bytes) does not reach, stay
// byte for byte, and are counted by why. An old picture is judged from a
// reduced decoding. Memory holds one old picture's pixels and the source
// shrunk to 256 pixels a side at a time, and the new pictures rendered at
// once (at most render_batch_bytes of canvases, beyond one picture).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "codec/jpeg_layout.h"
#include "extras/exif_thumbnail.h"
#include "extras/kept_pictures.h"
#include "extras/photoshop_thumbnail.h"
#include "extras/preview_likeness.h"
#include "extras/preview_pictures.h"

// A stored picture found, and what became of it.
struct StoredPicture {
  enum Kind { plain, exif_thumbnail, photoshop_thumbnail, listed_preview };
  Kind kind = plain;
  int segment = -1;      // the merged picture's header segment holding it; -1 after the picture
  long long offset = 0;  // in the segment's payload, or in the source file after the picture
  long long length = 0;
  ExifThumbnail exif;              // for exif_thumbnail
  PhotoshopThumbnail photoshop{};  // for photoshop_thumbnail
  // Judged from its pixels: how it shows the main picture.
  std::uint32_t width = 0, height = 0;
  int orientation = 1;       // the main picture turned so, as the Exif tag numbers turns
  PictureFraming framing{};  // its part of the main picture (so turned) and its place in the frame
  Likeness likeness{};
  bool renew = false;
  bool kept = false;  // left as it was, for the reason below
  KeptPictureKind kept_kind = kept_unlike;
  // For a picture after the main picture: its new bytes (for one written
  // in place, as long as the old, cleared after its EOI).
  Bytes renewed;
};

// Payloads of the merged picture's header segments rewritten, by index.
using RewrittenPayloads = std::map<std::size_t, Bytes>;

// Streams in the merged picture's APPn segments (but the one at `skip`), and
// the Exif and Photoshop thumbnails among them.
void find_pictures_in_segments(std::FILE* merged, const JpegLayout& layout, int skip,
                               std::vector<StoredPicture>& pictures);

// A stored picture is at most this long: a picture longer than its pixels
// uncompressed at the largest preview size is not a preview.
constexpr long long longest_stored_picture = static_cast<long long>(largest_preview_pixels) * 3;

// Streams in [begin, end) of the source, after its picture.
void find_pictures_after_picture(std::FILE* source, long long begin, long long end,
                                 std::vector<StoredPicture>& pictures);

// Canvases rendered in one pass over the merged picture hold at most this
// many bytes together (a single larger one is rendered alone).
constexpr std::size_t render_batch_bytes = 64u << 20;

// Judges every picture against the source, in each of the eight
// orientations, and makes the pictures of the main picture again from the
// merged one, each turned and framed as the old one was: segments' payloads
// go to `rewritten` (read from the merged file when first changed), new
// bytes for pictures after the main picture to their `renewed`. A picture
// left as it was is marked kept, with the reason; a picture unlike a
// damaged source (source_damaged: its decoding warned) is kept as one whose
// likeness cannot be judged. Returns null, or the reason it could not
// (running out of memory, or the library's message, formatted into
// library_text, a buffer of step_error_text_size bytes).
const char* renew_stored_pictures(std::FILE* source, std::FILE* merged, const JpegLayout& merged_layout,
                                  bool source_damaged, std::vector<StoredPicture>& pictures,
                                  RewrittenPayloads& rewritten, char* library_text);
