// The difference map's grid over a JPEG source: a cell is the first
// component's sampling factors times the block size, the MCU size the decode
// reports. The compare step writes the map on this grid, the encode step
// reads it to find the rows to encode, and the collage to find the blocks.
#pragma once

#include "codec/jpeg_compat.h"

struct MapGrid {
  JDIMENSION cell_width;
  JDIMENSION cell_height;
  JDIMENSION columns;
  JDIMENSION rows;
};

// The grid of the source whose header the decompressor has read.
MapGrid map_grid_of(j_decompress_ptr source);
