#include "collage/block_splice.h"

#include <algorithm>
#include <cstring>

// Design: the map covers the whole source, as the compare step wrote it,
// whatever part of it the region is. Its cells and the iMCUs coincide when
// the first component has the largest sampling factors (or is a lone 1x1
// component); the map is then read one byte per iMCU. For
// other images an iMCU is replaced when any map cell overlapping it is
// marked, so no retouched pixel is dropped; only cells of the map's own
// grid are read, never beyond it.
ChangedImcus changed_imcus_of(j_decompress_ptr source, const unsigned char* map_cells, JDIMENSION imcu_width,
                              JDIMENSION imcu_height)
{
  const jpeg_component_info& first = source->comp_info[0];
  ChangedImcus map;
  map.cells = map_cells;
  map.grid = map_grid_of(source);
  map.imcu_width = imcu_width;
  map.imcu_height = imcu_height;
  if (source->num_components == 1)
    map.cells_are_imcus = first.h_samp_factor == 1 && first.v_samp_factor == 1;
  else
    map.cells_are_imcus =
      first.h_samp_factor == source->max_h_samp_factor && first.v_samp_factor == source->max_v_samp_factor;
  return map;
}

namespace {

// First and last map cell (inclusive) under pixels [start, start + length).
void cells_under(JDIMENSION start, JDIMENSION length, JDIMENSION cell, JDIMENSION cell_count, JDIMENSION* first,
                 JDIMENSION* last)
{
  *first = start / cell;
  *last = (start + length - 1) / cell;
  if (*last >= cell_count)
    *last = cell_count - 1;
}

}  // namespace

bool imcu_changed(const ChangedImcus& map, JDIMENSION row, JDIMENSION column)
{
  if (map.cells_are_imcus)
    return map.cells[row * map.grid.columns + column] != 0;

  JDIMENSION first_x, last_x, first_y, last_y;
  cells_under(column * map.imcu_width, map.imcu_width, map.grid.cell_width, map.grid.columns, &first_x, &last_x);
  cells_under(row * map.imcu_height, map.imcu_height, map.grid.cell_height, map.grid.rows, &first_y, &last_y);
  for (JDIMENSION y = first_y; y <= last_y; ++y)
    for (JDIMENSION x = first_x; x <= last_x; ++x)
      if (map.cells[y * map.grid.columns + x] != 0)
        return true;
  return false;
}

namespace {

// The size in blocks of a component's coefficient array, as the library
// allocates it: padded to whole iMCUs of the component's own factors.
struct ArraySize {
  JDIMENSION blocks_per_row;
  JDIMENSION rows;
};

ArraySize array_size_of(const jpeg_component_info& component)
{
  const auto round_up = [](JDIMENSION value, int multiple) {
    return (value + static_cast<JDIMENSION>(multiple) - 1) / static_cast<JDIMENSION>(multiple) *
           static_cast<JDIMENSION>(multiple);
  };
  return {round_up(component.width_in_blocks, component.h_samp_factor),
          round_up(component.height_in_blocks, component.v_samp_factor)};
}

}  // namespace

void splice_changed_blocks(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           const DropPlan* plan, const unsigned char* map_cells)
{
  if (plan->drop_cols == 0 || plan->drop_rows == 0)
    return;

  j_common_ptr common = reinterpret_cast<j_common_ptr>(source);
  const ChangedImcus map = changed_imcus_of(source, map_cells, plan->imcu_width, plan->imcu_height);
  for (int ci = 0; ci < compressor->num_components; ++ci) {
    JDIMENSION h = static_cast<JDIMENSION>(compressor->comp_info[ci].h_samp_factor);
    JDIMENSION v = static_cast<JDIMENSION>(compressor->comp_info[ci].v_samp_factor);
    JDIMENSION width = plan->drop_cols * h;
    JDIMENSION height = plan->drop_rows * v;
    JDIMENSION top = plan->offset_y_imcus * v;

    // A drop whose factors differ from the source's (in the same ratios)
    // has components of the same size in blocks, padded to its own iMCUs,
    // and may be read fewer rows at a time: the walk goes by the source's
    // iMCUs, reading the drop a block row at a time and taking only blocks
    // it has. A drop too short for the region still ends in the library's
    // error.
    const bool in_drop = ci < plan->drop_decoder->num_components;
    const ArraySize drop_size = in_drop ? array_size_of(plan->drop_decoder->comp_info[ci]) : ArraySize{0, 0};

    for (JDIMENSION y = 0; y < height; y += v) {
      JBLOCKARRAY destination = (*source->mem->access_virt_barray)(common, source_arrays[ci], top + y, v, TRUE);
      if (in_drop) {
        const JDIMENSION drop_rows = y < drop_size.rows ? std::min(v, drop_size.rows - y) : 1;
        for (JDIMENSION r = 0; r < drop_rows; ++r) {
          JBLOCKROW dropped = (*source->mem->access_virt_barray)(common, plan->drop_arrays[ci], y + r, 1, FALSE)[0];
          for (JDIMENSION x = 0; x < width && x < drop_size.blocks_per_row; x += h) {
            const JDIMENSION blocks = std::min(h, drop_size.blocks_per_row - x);
            if (imcu_changed(map, plan->offset_y_imcus + y / v, x / h))
              std::memcpy(destination[r][x], dropped[x], blocks * sizeof(JBLOCK));
          }
        }
      } else {
        // A component the drop lacks is cleared over the whole region.
        for (JDIMENSION r = 0; r < v; ++r)
          std::memset(destination[r][0], 0, width * sizeof(JBLOCK));
      }
    }
  }
}
