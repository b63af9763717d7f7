// The BMP reader of the encode step: reads an 8-, 24- or 32-bit BMP into the
// compressor's memory and hands the compressor one RGB row per call, top row
// first, with the request's debug tint applied. Every failure is raised
// through the compressor's error manager (messages in steps/bmp_messages.h).
#pragma once

#include "jobs/jpeg_compat.h"

struct BmpRowSource;
using BmpRowOperation = void (*)(j_compress_ptr cinfo, BmpRowSource* source);
using BmpRowReader = JDIMENSION (*)(j_compress_ptr cinfo, BmpRowSource* source);

// Lives in the compressor's image pool, with all its arrays.
struct BmpRowSource {
  BmpRowOperation begin;        // begin_bmp_rows
  BmpRowReader read_row;        // load_stored_rows first, then the pixel format's converter
  BmpRowOperation end;          // end_bmp_rows
  std::FILE* bmp_file;          // at the file's start; owned by the caller
  JSAMPARRAY rgb_row;           // one row of red, green, blue for jpeg_write_scanlines
  JDIMENSION rgb_row_count;     // always 1
  j_compress_ptr compressor;
  JSAMPARRAY palette;           // 8 bits only: rows red, green, blue
  jvirt_sarray_ptr stored_rows; // the pixel rows in file order (bottom row first)
  JDIMENSION next_stored_row;   // one past the stored row the next call delivers
  JDIMENSION stored_row_bytes;  // padded to a multiple of 4
  int pixel_bits;               // 8, 24 or 32
  int palette_length;
  JDIMENSION first_row;         // the rows delivered, counted from the top: set before
  JDIMENSION row_count;         // begin; 0 rows means to the bottom
};

BmpRowSource* new_bmp_row_source(j_compress_ptr cinfo);

// Reads headers, palette and gap, requests the array of the rows asked for
// (the whole picture unless first_row and row_count say otherwise) and sets
// the compressor's input fields: image_height is the number of rows
// delivered. Call after jpeg_set_defaults (densities) and before
// jpeg_start_compress (which realizes the array).
void begin_bmp_rows(j_compress_ptr cinfo, BmpRowSource* source);

// The first row call: loads every stored row, then delivers the top row.
JDIMENSION load_stored_rows(j_compress_ptr cinfo, BmpRowSource* source);

// Converters: deliver the next row down into rgb_row; return 1.
JDIMENSION row_from_bgr(j_compress_ptr cinfo, BmpRowSource* source);
JDIMENSION row_from_bgrx(j_compress_ptr cinfo, BmpRowSource* source);
JDIMENSION row_from_palette(j_compress_ptr cinfo, BmpRowSource* source);

void end_bmp_rows(j_compress_ptr cinfo, BmpRowSource* source);
