// The map-guided splice: the blocks of every iMCU the difference map marks
// are taken from the drop image; every other block keeps the source's.
#pragma once

#include "collage/drop_plan.h"
#include "jobs/map_grid.h"

// The difference map held in memory during the collage step: one byte per
// map cell, row-major from the top-left cell, zero = unchanged.
struct LoadedMap {
  unsigned char* data;  // null when no map is held
  int size;
};

extern LoadedMap loaded_map;

// After jpeg_write_coefficients (with the source's arrays) and before
// jpeg_finish_compress. loaded_map must hold at least the map grid's cells.
// All array access goes through the source decompressor's memory manager.
void splice_changed_blocks(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           DropPlan* plan);
