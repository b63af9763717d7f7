/*
 * Derives the difference map's grid and the iMCU grid from a decompressor's header, rounding the
 * picture up to whole cells, and counts, checks and frees maps.
 */
#include "codec/difference_map.h"

#include <cstdlib>

MapGrid map_grid_of(j_decompress_ptr source)
{
  MapGrid grid;
  grid.cell_width = static_cast<JDIMENSION>(source->comp_info[0].h_samp_factor * block_size(source));
  grid.cell_height = static_cast<JDIMENSION>(source->comp_info[0].v_samp_factor * block_size(source));
  // The division rounds up: 1000 pixels in 16-pixel cells give (1000 + 15) / 16 = 63 columns, the
  // last reaching 8 pixels past the edge.
  grid.columns = (source->image_width + grid.cell_width - 1) / grid.cell_width;
  grid.rows = (source->image_height + grid.cell_height - 1) / grid.cell_height;
  return grid;
}

std::size_t cell_count(const MapGrid& grid) { return std::size_t(grid.columns) * grid.rows; }

bool map_fits_source(const DifferenceMap& map, j_decompress_ptr source)
{
  const MapGrid grid = map_grid_of(source);
  return grid.cell_width == map.grid.cell_width && grid.cell_height == map.grid.cell_height &&
    grid.columns == map.grid.columns && grid.rows == map.grid.rows && (cell_count(grid) == 0 || map.cells);
}

ImcuGrid imcu_grid_of(j_decompress_ptr source)
{
  const int block = block_size(source);
  // A single-component source codes one block per iMCU, whatever sampling factors it declares.
  const bool lone = source->num_components == 1;
  ImcuGrid grid;
  grid.width = static_cast<JDIMENSION>(lone ? block : source->max_h_samp_factor * block);
  grid.height = static_cast<JDIMENSION>(lone ? block : source->max_v_samp_factor * block);
  grid.columns = (source->image_width + grid.width - 1) / grid.width;
  grid.rows = (source->image_height + grid.height - 1) / grid.height;
  return grid;
}

std::size_t imcu_count(const ImcuGrid& grid) { return std::size_t(grid.columns) * grid.rows; }

std::size_t marked_cell_count(const DifferenceMap& map)
{
  // A map without cells has nothing marked.
  if (!map.cells)
    return 0;
  const std::size_t count = cell_count(map.grid);
  std::size_t marked = 0;
  for (std::size_t i = 0; i < count; ++i)
    marked += map.cells[i] != 0;
  return marked;
}

void free_difference_map(DifferenceMap& map)
{
  std::free(map.cells);
  // Setting the pointer to null makes a second call harmless, since free of a null pointer does
  // nothing.
  map.cells = nullptr;
}
