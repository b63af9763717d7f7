// The pixels of stored pictures: an old preview decoded to be measured, a
// JPEG drawn into preview canvases (the merged picture for new previews, in
// each one's orientation and framing; the source, shrunk, for comparing),
// and new previews encoded like the old ones.
#pragma once

#include <cstddef>
#include <cstdio>

#include "codec/jpeg_compat.h"
#include "extras/preview_likeness.h"

struct PreviewCanvas {
  JDIMENSION width;
  JDIMENSION height;
  unsigned char* rgb;  // width x height pixels of red, green, blue; owned by the caller
  PictureRect place;   // where the picture goes; the rest of the canvas stays black
  int orientation;     // how the picture is turned in the place, numbered as the Exif tag numbers them
  PictureRect part;    // of the JPEG's picture as stored, at full size: what the place shows
};

// A stored picture is rendered again only up to a 4K frame: one claiming
// more is not a preview, and stays as it is.
constexpr unsigned long long largest_preview_pixels = 3840ULL * 2160ULL;

// Outcomes of decoding or encoding a stored picture: a picture Kestrin
// cannot read or write again, one larger than any preview, or one that
// would cost more work than the file allows, is kept as it is, while running
// out of memory fails the step.
enum PictureCoding {
  coding_failed = 0,
  coding_done = 1,
  coding_out_of_memory = -1,
  coding_too_large = 2,
  coding_over_budget = 3,
};

// A stored picture decoded: at the smallest scale M/8 that keeps least_side
// pixels on each side (full size where the picture has fewer), within
// work_allowed (its pixels times the scans read: the entropy decoding reads
// every block of every scan whatever the scale). The picture's full size,
// its size as decoded and the work done come back.
struct StoredPictureDecode {
  JDIMENSION least_side;  // 0: full size
  unsigned long long work_allowed;
  JDIMENSION width, height;                  // the picture's
  JDIMENSION decoded_width, decoded_height;  // the pixels'
  unsigned long long work_done;
};

// Decodes a stored picture of at most largest_preview_pixels and most_scans
// scans into red, green, blue pixels, in a buffer from malloc for the caller
// to free. A picture the library reads only with a warning (damaged, cut
// short), or of more scans, counts as one it cannot read; one claiming more
// pixels is coding_too_large, one that needs more work than allowed
// coding_over_budget (both decided from the header and the scans, before
// the work).
PictureCoding decode_stored_picture(const unsigned char* jpeg, std::size_t size, StoredPictureDecode& decode,
                                    unsigned char** rgb);

// Decodes the JPEG once, at the smallest scale M/8 that serves every canvas,
// and draws its part for each into the canvas's place, turned as the canvas
// says: shrunk by area averaging, enlarged smoothly (bilinear) where the
// part has fewer pixels than the place. Every part lies within the picture.
// Returns 1, or 0 with the library's message in failure_text, a buffer of
// step_error_text_size bytes.
int render_previews(std::FILE* jpeg, PreviewCanvas* canvases, std::size_t count, char* failure_text);

// A JPEG of the canvas made like the old preview: its components, sampling
// and quantization tables (scaled by table_percent and kept to baseline),
// and, with_segments, its APPn and COM segments, with optimized Huffman
// tables. *jpeg gets a buffer from malloc, for the caller to free.
PictureCoding encode_preview_like(const unsigned char* old_jpeg, std::size_t old_size, const PreviewCanvas& canvas,
                                  int table_percent, bool with_segments, unsigned char** jpeg, std::size_t* jpeg_size);
