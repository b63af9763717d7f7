/*
 * Sizes the difference map's grid from a read header; a partial cell at the right or bottom edge
 * still counts.
 */
#include "codec/map_grid.h"

MapGrid map_grid_of(j_decompress_ptr source)
{
  MapGrid grid;
  grid.cell_width = static_cast<JDIMENSION>(source->comp_info[0].h_samp_factor * block_size(source));
  grid.cell_height = static_cast<JDIMENSION>(source->comp_info[0].v_samp_factor * block_size(source));
  // Rounds up: 100 pixels over 16-pixel cells gives 7 columns.
  grid.columns = (source->image_width + grid.cell_width - 1) / grid.cell_width;
  grid.rows = (source->image_height + grid.cell_height - 1) / grid.cell_height;
  return grid;
}
