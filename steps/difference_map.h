// Step: compare the decoded source with the retouched picture, one MCU cell
// at a time, and write the difference map (one byte per cell, row-major from
// the top-left cell, the count of changed pixels saturated at 255).
#pragma once

#include <cstdint>
#include <cstdio>

#include "steps/mcu_grid.h"
#include "steps/retouched_picture.h"

// The comparison runs band by band on the source's rows as its decoder
// delivers them (top row first, three bytes a pixel in the order blue,
// green, red), with no temporary BMP between the two steps. The retouched
// picture is read through the one reader, in the same order. The caller
// keeps the handles.
struct BandComparison {
  RetouchedPicture retouched;
  McuGrid grid;  // no rows for a picture without cells
  std::FILE* map_file;
  unsigned char* source_band;  // the memory: null until allocated
  unsigned char* retouched_band;
  unsigned char* map_row;
  std::int32_t next_source_row;
};

// Each returns null, or the failure's message. start_comparison reads the
// retouched picture's header and checks it against the decoded picture's
// size; finish_comparison, once every row is in, reads the rest of it.
const char* start_comparison(BandComparison& comparison, std::int32_t width, std::int32_t height,
                             std::FILE* retouched_bmp, std::FILE* map_file, int mcu_width, int mcu_height);
// Takes the next row of the source; compares each band once its rows are in.
const char* compare_source_row(BandComparison& comparison, const unsigned char* row);
const char* finish_comparison(BandComparison& comparison);
void free_comparison(BandComparison& comparison);
