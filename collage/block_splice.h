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
