// The BMP writer of the decode step: keeps the decoded picture in file
// layout (BGR, padded rows) in the decompressor's memory, then writes the
// 24-bit bottom-up file in one pass.
#pragma once

#include "jobs/jpeg_compat.h"

struct BmpRowSink {
  std::FILE* bmp_file;
  JSAMPARRAY rgb_row;           // filled by jpeg_read_scanlines
  JDIMENSION rgb_row_count;     // always 1
  jvirt_sarray_ptr stored_rows; // the whole picture, top row first, file layout
  JDIMENSION data_bytes;        // pixel bytes per row
  JDIMENSION stored_row_bytes;  // data_bytes raised to a multiple of 4
  int pad_bytes;
  JDIMENSION next_stored_row;
};

// Needs the header read and out_color_space set; call before
// jpeg_start_decompress, which realizes the requested picture array.
BmpRowSink* new_bmp_row_sink(j_decompress_ptr cinfo);
void store_bmp_row(j_decompress_ptr cinfo, BmpRowSink* sink);
void write_bmp_file(j_decompress_ptr cinfo, BmpRowSink* sink);
