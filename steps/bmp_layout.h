// The compare step's own BMP header reader: just what it needs to find and
// read the stored pixel rows of a 24- or 32-bit uncompressed BMP.
#pragma once

#include <cstdint>
#include <cstdio>

struct BmpLayout {
  std::int32_t width;         // pixels per row
  std::int32_t height;        // as stored: negative for a top-down picture
  std::int32_t bit_count;     // 24 or 32
  std::int32_t pixel_offset;  // bfOffBits: where the first stored row starts
  std::int64_t row_bytes;     // stored bytes per row, padding included; wider
                              // than 32 bits so a hostile width cannot overflow it
};

// Reads the header from the start of a freshly opened stream. Returns 1 and
// fills the layout when the header is one the compare step can read, else 0.
int read_bmp_layout(std::FILE* bmp, BmpLayout* layout);
