// The drop road's plan (tests/support/drop_road.h): the coefficients of a
// second JPEG (the re-encoded picture, the drop) laid over the source's,
// iMCU by iMCU, from the left edge at a given row. Leaves out the splice
// itself.
#pragma once

#include "codec/jpeg_compat.h"

// Where the drop lies over the source, counted in the source's iMCUs.
// plan_drop_region fills everything but drop_arrays, which the step's
// jpeg_read_coefficients on the drop decompressor returns.
struct DropPlan {
  j_decompress_ptr drop_decoder;
  jvirt_barray_ptr* drop_arrays;  // one per component, in the source decompressor's memory
  JDIMENSION imcu_width;          // pixels
  JDIMENSION imcu_height;
  JDIMENSION offset_y_imcus;  // the region's top edge (it always starts at the left edge)
  JDIMENSION drop_cols;       // the region's size; 0 when it covers no whole iMCU
  JDIMENSION drop_rows;
};

// Both decompressors have read their headers and not their coefficients; the
// drop lies from row drop_top of the source. The region is the size of
// the narrower image (the height comes with the width taken, so a drop
// taller than the source below drop_top is refused). Checks the sampling
// ratios and has the drop decompressor request its coefficient arrays from
// the source decompressor's memory manager, so that they are realized with
// the source's arrays; the next jpeg_read_coefficients on the drop
// decompressor reads the drop into them. Errors go through the
// source's error manager and do not return.
void plan_drop_region(j_decompress_ptr source, j_decompress_ptr drop, JDIMENSION drop_top, DropPlan* plan);
