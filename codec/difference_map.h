// The difference map and its grid over a JPEG source: a cell is the first
// component's sampling factors times the block size, the MCU size the decode
// reports. The comparison fills the map; the encode step reads it to find
// the rows to encode, the splice to find the blocks, and the stored
// extras to learn whether anything was replaced. Also the grid of the
// source's iMCUs, the units the splice keeps or replaces whole, and what a
// merge's splice did with them, which the job's result line tells.
#pragma once

#include <cstddef>

#include "codec/jpeg_compat.h"

struct MapGrid {
  JDIMENSION cell_width;
  JDIMENSION cell_height;
  JDIMENSION columns;  // the last column may reach past the picture's right edge
  JDIMENSION rows;     // likewise the last row past its bottom
};

// The grid of the source whose header the decompressor has read.
MapGrid map_grid_of(j_decompress_ptr source);

// One byte a cell, row by row from the top-left cell: the count of the
// cell's changed pixels, saturated at 255. Held in memory by the job that
// made it (one byte an MCU: 94 KB for a 24-megapixel photo).
struct DifferenceMap {
  MapGrid grid;
  unsigned char* cells;  // grid.columns * grid.rows bytes from malloc; null when there are none
};

std::size_t cell_count(const MapGrid& grid);
std::size_t marked_cell_count(const DifferenceMap& map);

// Whether the map was made from this source: its grid is the source's, and
// it holds its cells. A grid of another shape means another source than
// the one compared.
bool map_fits_source(const DifferenceMap& map, j_decompress_ptr source);
void free_difference_map(DifferenceMap& map);

// The source's iMCUs: the blocks coded together, which the splice keeps or
// replaces whole. They match the map's cells when the first component has
// the largest sampling factors; otherwise a cell is part of an iMCU (for
// 1x1,2x2,1x1: four 8x8 cells to a 16x16 iMCU), or larger than one (a lone
// component declaring 2x2 still has one-block iMCUs).
struct ImcuGrid {
  JDIMENSION width;  // pixels
  JDIMENSION height;
  JDIMENSION columns;
  JDIMENSION rows;
};
ImcuGrid imcu_grid_of(j_decompress_ptr source);
std::size_t imcu_count(const ImcuGrid& grid);

// What a merge's splice did, in iMCUs. A kept iMCU keeps the source's exact
// values unless a clamp to what JPEG's sequential coding carries moved one.
// A value of an 8-bit picture, rounded to its table's step, passes that
// range by less than the step; the first count takes the kept iMCUs holding
// a value the clamp moved by a whole step or more (only a damaged source
// has one), the second the others whose values a clamp moved, within the
// step (where a rescale to the output's tables pushed them past the range).
struct SplicedImcus {
  ImcuGrid grid;
  std::size_t replaced;
  std::size_t kept_clamped_damaged;
  std::size_t kept_clamped_within_step;
};
