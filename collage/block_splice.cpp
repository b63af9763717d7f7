#include "collage/block_splice.h"

#include <cstring>

LoadedMap loaded_map;

MapGrid map_grid_of(j_decompress_ptr source)
{
  MapGrid grid;
  grid.cell_width = static_cast<JDIMENSION>(source->comp_info[0].h_samp_factor * block_size(source));
  grid.cell_height = static_cast<JDIMENSION>(source->comp_info[0].v_samp_factor * block_size(source));
  grid.columns = (source->image_width + grid.cell_width - 1) / grid.cell_width;
  grid.rows = (source->image_height + grid.cell_height - 1) / grid.cell_height;
  return grid;
}

namespace {

// Design: the map's cells and the iMCUs coincide when the first component
// has the largest sampling factors (or is a lone 1x1 component); the map is
// then read one byte per iMCU, row-major with drop_cols bytes a row. For
// other images an iMCU is replaced when any map cell overlapping it is
// marked, so no retouched pixel is dropped; only cells of the map's own
// grid are read, never beyond it.
struct SpliceGrid {
  bool cells_are_imcus;
  MapGrid map;
  JDIMENSION drop_cols;
  JDIMENSION imcu_width, imcu_height;
  JDIMENSION offset_x, offset_y;  // region origin, pixels
};

SpliceGrid splice_grid_of(j_decompress_ptr source, const DropPlan* plan)
{
  const jpeg_component_info& first = source->comp_info[0];
  SpliceGrid grid;
  if (source->num_components == 1)
    grid.cells_are_imcus = first.h_samp_factor == 1 && first.v_samp_factor == 1;
  else
    grid.cells_are_imcus =
      first.h_samp_factor == source->max_h_samp_factor && first.v_samp_factor == source->max_v_samp_factor;
  grid.map = map_grid_of(source);
  grid.drop_cols = plan->drop_cols;
  grid.imcu_width = static_cast<JDIMENSION>(plan->imcu_width);
  grid.imcu_height = static_cast<JDIMENSION>(plan->imcu_height);
  grid.offset_x = plan->offset_x_imcus * grid.imcu_width;
  grid.offset_y = plan->offset_y_imcus * grid.imcu_height;
  return grid;
}

// First and last map cell (inclusive) under pixels [start, start + length).
void cells_under(JDIMENSION start, JDIMENSION length, JDIMENSION cell, JDIMENSION cell_count, JDIMENSION* first,
                 JDIMENSION* last)
{
  *first = start / cell;
  *last = (start + length - 1) / cell;
  if (*last >= cell_count)
    *last = cell_count - 1;
}

bool imcu_changed(const SpliceGrid& grid, JDIMENSION row, JDIMENSION column)
{
  if (grid.cells_are_imcus)
    return loaded_map.data[row * grid.drop_cols + column] != 0;

  JDIMENSION first_x, last_x, first_y, last_y;
  cells_under(grid.offset_x + column * grid.imcu_width, grid.imcu_width, grid.map.cell_width, grid.map.columns,
              &first_x, &last_x);
  cells_under(grid.offset_y + row * grid.imcu_height, grid.imcu_height, grid.map.cell_height, grid.map.rows, &first_y,
              &last_y);
  for (JDIMENSION y = first_y; y <= last_y; ++y)
    for (JDIMENSION x = first_x; x <= last_x; ++x)
      if (loaded_map.data[y * grid.map.columns + x] != 0)
        return true;
  return false;
}

}  // namespace

void splice_changed_blocks(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           DropPlan* plan)
{
  if (plan->drop_cols == 0 || plan->drop_rows == 0)
    return;

  j_common_ptr common = reinterpret_cast<j_common_ptr>(source);
  SpliceGrid grid = splice_grid_of(source, plan);
  for (int ci = 0; ci < compressor->num_components; ++ci) {
    JDIMENSION h = static_cast<JDIMENSION>(compressor->comp_info[ci].h_samp_factor);
    JDIMENSION v = static_cast<JDIMENSION>(compressor->comp_info[ci].v_samp_factor);
    JDIMENSION width = plan->drop_cols * h;
    JDIMENSION height = plan->drop_rows * v;
    JDIMENSION top = plan->offset_y_imcus * v;
    JDIMENSION left = plan->offset_x_imcus * h;

    for (JDIMENSION y = 0; y < height; y += v) {
      JBLOCKARRAY destination = (*source->mem->access_virt_barray)(common, source_arrays[ci], top + y, v, TRUE);
      if (ci < plan->drop_decoder->num_components) {
        JBLOCKARRAY dropped = (*source->mem->access_virt_barray)(common, plan->drop_arrays[ci], y, v, FALSE);
        for (JDIMENSION x = 0; x < width; x += h) {
          if (!imcu_changed(grid, y / v, x / h))
            continue;
          for (JDIMENSION r = 0; r < v; ++r)
            std::memcpy(destination[r][left + x], dropped[r][x], h * sizeof(JBLOCK));
        }
      } else {
        // A component the drop image lacks is cleared over the whole region.
        for (JDIMENSION r = 0; r < v; ++r)
          std::memset(destination[r][left], 0, width * sizeof(JBLOCK));
      }
    }
  }
}
