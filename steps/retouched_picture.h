// The one reader of the retouched picture, for the comparison and the
// encoder alike: a BMP (bmp_layout.h) or a PNG (png_rows.h), told apart by
// the file's first bytes, never by its name. Whatever the form, the rows
// come top row first, three bytes a pixel in the order blue, green, red,
// the decoded picture's own layout: a grey pixel g comes as g, g, g.
// Anything that is neither a PNG nor a BMP is refused as a BMP header, or,
// shorter than any header of either, as too short.
#pragma once

#include <cstdint>
#include <cstdio>

#include "steps/bmp_layout.h"

struct PngRows;

// Plain data: zero it before opening; closing frees what reading took.
struct RetouchedPicture {
  std::FILE* file;  // borrowed: never closed here
  std::int32_t width;
  std::int32_t height;
  BmpLayout bmp;               // a BMP's layout
  PngRows* png;                // a PNG's reader; null for a BMP
  unsigned char* chunk;         // a BMP's stored rows, read about a megabyte at a time
  std::int32_t chunk_rows;      // the most the chunk holds
  std::int32_t chunk_top;       // the picture row at the top of what the chunk holds
  std::int32_t chunk_count;     // rows the chunk holds now
  std::int32_t next_row;        // counted from the top
};

// Reads the header from the start of a freshly opened file and checks it
// against the decoded picture's size. Returns null, or the refusal's text
// (a BMP's are those of read_retouched_bmp; a PNG's, those of open_png_rows;
// a file too short for either, its own).
const char* open_retouched_picture(RetouchedPicture* picture, std::FILE* file, std::int32_t width,
                                   std::int32_t height);

// The next row down into bgr (width * 3 bytes). Returns null, or the
// failure's text.
const char* read_retouched_row(RetouchedPicture* picture, unsigned char* bgr);

// Passes by the next count rows, down from the next row.
const char* skip_retouched_rows(RetouchedPicture* picture, std::int32_t count, unsigned char* bgr);

// After the last row: finds a damaged end of a PNG as the rows would.
const char* finish_retouched_picture(RetouchedPicture* picture);

void close_retouched_picture(RetouchedPicture* picture);
