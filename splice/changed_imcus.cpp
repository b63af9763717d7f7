#include "splice/changed_imcus.h"

// The map covers the whole source, as the compare step wrote it,
// whatever part of it was re-encoded. Its cells and the iMCUs coincide when
// the first component has the largest sampling factors (or is a lone 1x1
// component); the map is then read one byte per iMCU. For
// other images an iMCU is replaced when any map cell overlapping it is
// marked, so no retouched pixel is dropped; only cells of the map's own
// grid are read, never beyond it.
ChangedImcus changed_imcus_of(j_decompress_ptr source, const unsigned char* map_cells)
{
  const jpeg_component_info& first = source->comp_info[0];
  ChangedImcus changed;
  changed.cells = map_cells;
  changed.grid = map_grid_of(source);
  changed.imcus = imcu_grid_of(source);
  if (source->num_components == 1)
    changed.cells_are_imcus = first.h_samp_factor == 1 && first.v_samp_factor == 1;
  else
    changed.cells_are_imcus =
      first.h_samp_factor == source->max_h_samp_factor && first.v_samp_factor == source->max_v_samp_factor;
  return changed;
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

bool imcu_changed(const ChangedImcus& changed, JDIMENSION row, JDIMENSION column)
{
  if (changed.cells_are_imcus)
    return changed.cells[row * changed.grid.columns + column] != 0;

  JDIMENSION first_x, last_x, first_y, last_y;
  const ImcuGrid& imcus = changed.imcus;
  cells_under(column * imcus.width, imcus.width, changed.grid.cell_width, changed.grid.columns, &first_x, &last_x);
  cells_under(row * imcus.height, imcus.height, changed.grid.cell_height, changed.grid.rows, &first_y, &last_y);
  for (JDIMENSION y = first_y; y <= last_y; ++y)
    for (JDIMENSION x = first_x; x <= last_x; ++x)
      if (changed.cells[y * changed.grid.columns + x] != 0)
        return true;
  return false;
}
