// The BMP writer of the decode step. A BMP stores its rows bottom-up and the
// decoder delivers them top-down: into a file, each row is written at its
// place as it comes, so no picture is held; into a device, a pipe or the
// program's standard output, which take their bytes in order, the rows are
// kept in the decompressor's memory and written in one pass at the end.
#pragma once

#include "codec/jpeg_compat.h"

struct BmpRowSink {
  std::FILE* bmp_file;
  bool rows_at_place;            // a file: each row written where it belongs
  JSAMPARRAY file_row;           // at place: the row being decoded, in file layout
  jvirt_sarray_ptr stored_rows;  // otherwise: the whole picture, top row first, file layout
  JDIMENSION data_bytes;         // pixel bytes per row
  JDIMENSION stored_row_bytes;   // data_bytes raised to a multiple of 4
  JDIMENSION width;              // the picture written: the whole decoded picture or a part of it
  JDIMENSION height;
  JDIMENSION next_row;  // the row the decoder delivers next, counted from the top
};

// The colour space the decoder must deliver: blue, green, red, as the file
// stores pixels (libjpeg-turbo converts to it as it does to RGB).
constexpr J_COLOR_SPACE bmp_color_space = JCS_EXT_BGR;

// Needs the header read and out_color_space set to bmp_color_space; call
// before jpeg_start_decompress, which realizes the array a device needs.
// The BMP is width x height, at most the decoded picture.
BmpRowSink* new_bmp_row_sink(j_decompress_ptr cinfo, std::FILE* bmp_file, JDIMENSION width, JDIMENSION height);

// The header first: the file's layout is known from the picture's size.
void write_bmp_header(j_decompress_ptr cinfo, BmpRowSink* sink);

// Where the decoder puts the next row (one row, rows padded with zeros).
JSAMPARRAY next_bmp_row(j_decompress_ptr cinfo, BmpRowSink* sink);
// Stores the row just decoded: at its place in a file.
void store_bmp_row(j_decompress_ptr cinfo, BmpRowSink* sink);

// After the last row: writes what a device needs, then flushes and checks
// that every write went through.
void finish_bmp_file(j_decompress_ptr cinfo, BmpRowSink* sink);
