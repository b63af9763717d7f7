// Step: compare the decoded source with the retouched BMP, one MCU cell
// at a time, and fill the difference map (codec/map_grid.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/map_grid.h"
#include "steps/bmp_layout.h"

// The comparison runs band by band on the source's rows as its decoder
// delivers them (top row first, three bytes a pixel in the order blue,
// green, red), with no temporary BMP between the two steps. The caller keeps
// the handle and the map; the map's cells are allocated here.
struct BandComparison {
  BmpLayout retouched;
  MapGrid grid;  // no rows for a picture without cells
  std::FILE* retouched_bmp;
  DifferenceMap* map;
  unsigned char* source_band;  // the memory: null until allocated
  unsigned char* retouched_band;
  unsigned char* row;
  std::int32_t next_source_row;
};

// Each returns null, or the failure's message. start_comparison reads the
// retouched BMP's header and checks it against the decoded picture's size.
const char* start_comparison(BandComparison& comparison, std::int32_t width, std::int32_t height,
                             std::FILE* retouched_bmp, const MapGrid& grid, DifferenceMap* map);
// Takes the next row of the source; compares each band once its rows are in.
const char* compare_source_row(BandComparison& comparison, const unsigned char* row);
void free_comparison(BandComparison& comparison);
