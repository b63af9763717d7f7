// The drop: the coefficients of a second JPEG (the drop image) laid over the
// source's coefficients, iMCU by iMCU, from the top-left corner.
//
// Chief header of the collage: the plan record and its planning, shared by
// the output parameters, the block splice and the collage step.
#pragma once

#include "jobs/jpeg_compat.h"

// The one operation this system plans.
constexpr int transform_drop = 9;

// Filled by the collage step (options, region) and by plan_drop_region
// (everything computed); one collage step runs at a time.
struct DropPlan {
  int transform_code;
  bool perfect_only;  // the next three are always false here
  bool trim_edges;
  bool to_grayscale;
  bool use_region;

  JDIMENSION region_width;  // pixels
  int region_width_given;   // 0 = not given, 1 = given from the left/top edge
  JDIMENSION region_height;
  int region_height_given;
  JDIMENSION region_x;
  int region_x_given;
  JDIMENSION region_y;
  int region_y_given;

  j_decompress_ptr drop_decoder;
  jvirt_barray_ptr* drop_arrays;  // one per component, owned by the source decompressor

  int component_count;
  jvirt_barray_ptr* workspace_arrays;  // always null for the drop
  JDIMENSION out_width;
  JDIMENSION out_height;
  JDIMENSION offset_x_imcus;
  JDIMENSION offset_y_imcus;
  JDIMENSION drop_cols;  // region size in iMCUs
  JDIMENSION drop_rows;
  int imcu_width;  // pixels
  int imcu_height;
};

extern DropPlan drop_plan;

// Both decompressors have read their headers and not their coefficients.
// Computes the region in iMCUs, checks the sampling ratios and has the drop
// decompressor request its coefficient arrays from the source decompressor's
// memory manager, so that they are realized with the source's arrays. The
// next jpeg_read_coefficients on the drop decompressor reads the drop image
// into them. Errors go through the source's error manager and do not return;
// FALSE is reserved for perfect_only and never happens for the drop.
boolean plan_drop_region(j_decompress_ptr source, DropPlan* plan);
