// The retouched BMP's pixel rows for the compressor of the encode step: the
// rows asked for, top row first, as red, green, blue with the debug tint
// applied. The header is read beforehand by the one reader (bmp_layout.h);
// read failures are raised through the compressor's error manager.
#pragma once

#include <cstdio>

#include "codec/jpeg_compat.h"
#include "steps/bmp_layout.h"

// Lives in the compressor's image pool, with all its arrays.
struct BmpRowSource {
  std::FILE* bmp_file;          // owned by the caller
  BmpLayout layout;
  int tint_mode;
  JSAMPARRAY rgb_row;           // one row of red, green, blue for jpeg_write_scanlines
  jvirt_sarray_ptr stored_rows; // the rows asked for, in file order (bottom row first)
  bool loaded;                  // the stored rows have been read
  JDIMENSION next_stored_row;   // one past the stored row the next call delivers
};

// Requests the array of row_count rows from first_row down (counted from the
// top; both within the picture) and sets the compressor's input fields:
// image_height is row_count. Call before jpeg_start_compress, which realizes
// the array.
BmpRowSource* start_bmp_rows(j_compress_ptr cinfo, std::FILE* bmp, const BmpLayout& layout, JDIMENSION first_row,
                             JDIMENSION row_count, int tint_mode);

// Delivers the next row down into rgb_row. The first call reads every stored
// row, with progress.
void read_bmp_row(j_compress_ptr cinfo, BmpRowSource* source);
