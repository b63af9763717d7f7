// The retouched BMP's pixel rows for the compressor of the encode step: the
// rows asked for, top row first, as red, green, blue with the debug tint
// applied. The header is read beforehand by the one reader (bmp_layout.h);
// read failures are raised through the compressor's error manager.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/jpeg_compat.h"
#include "steps/bmp_layout.h"

// Lives in the compressor's image pool, with its buffers.
struct BmpRowSource {
  std::FILE* bmp_file;          // owned by the caller
  BmpLayout layout;
  int tint_mode;
  JSAMPARRAY rgb_row;           // one row of red, green, blue for jpeg_write_scanlines
  std::int64_t band_offset;     // where the lowest row asked for starts in the file
  JSAMPLE* chunk;               // stored rows, read a chunk at a time from the top of the band down
  JDIMENSION chunk_rows;        // the most the chunk holds
  JDIMENSION chunk_first;       // the lowest stored row in the chunk, counted from the band's bottom
  JDIMENSION next_stored_row;   // one past the stored row the next call delivers
};

// Prepares to deliver row_count rows from first_row down (counted from the
// top; both within the picture) and sets the compressor's input fields:
// image_height is row_count. The rows are read as they are asked for, a
// chunk of about a megabyte at a time: the memory does not grow with the
// band. Call before jpeg_start_compress.
BmpRowSource* start_bmp_rows(j_compress_ptr cinfo, std::FILE* bmp, const BmpLayout& layout, JDIMENSION first_row,
                             JDIMENSION row_count, int tint_mode);

// Delivers the next row down into rgb_row, reading the chunk above it when
// the last one is used up.
void read_bmp_row(j_compress_ptr cinfo, BmpRowSource* source);
