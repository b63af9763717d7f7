// The map-guided splice: the blocks of every iMCU the difference map marks
// are taken from the drop; every other block keeps the source's.
#pragma once

#include "collage/drop_plan.h"
#include "codec/map_grid.h"

// After jpeg_write_coefficients (with the source's arrays) and before
// jpeg_finish_compress. map_cells is the difference map: one byte per cell
// of the source's map grid, row-major from the top-left cell, zero =
// unchanged; it holds at least the grid's cells. All array access goes
// through the source decompressor's memory manager.
void splice_changed_blocks(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           const DropPlan* plan, const unsigned char* map_cells);

// Which of the source's iMCUs the difference map marks (map_cells as
// above); iMCUs are imcu_width x imcu_height pixels.
struct ChangedImcus {
  const unsigned char* cells;
  MapGrid grid;
  bool cells_are_imcus;
  JDIMENSION imcu_width;
  JDIMENSION imcu_height;
};
ChangedImcus changed_imcus_of(j_decompress_ptr source, const unsigned char* map_cells, JDIMENSION imcu_width,
                              JDIMENSION imcu_height);
// Row and column count the source's iMCUs from the top-left corner.
bool imcu_changed(const ChangedImcus& map, JDIMENSION row, JDIMENSION column);
