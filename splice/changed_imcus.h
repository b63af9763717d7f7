// Which of the source's iMCUs the difference map marks: the splice takes
// the re-encoded blocks of those iMCUs only. Leaves out the splice itself.
#pragma once

#include "codec/difference_map.h"
#include "codec/jpeg_compat.h"

// map_cells is the difference map: one byte per cell of the source's map
// grid, row-major from the top-left cell, zero = unchanged; it holds at
// least the grid's cells.
struct ChangedImcus {
  const unsigned char* cells;
  MapGrid grid;
  bool cells_are_imcus;
  ImcuGrid imcus;
};
ChangedImcus changed_imcus_of(j_decompress_ptr source, const unsigned char* map_cells);
// Row and column count the source's iMCUs from the top-left corner.
bool imcu_changed(const ChangedImcus& changed, JDIMENSION row, JDIMENSION column);
