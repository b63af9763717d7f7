// The picture cut into MCU-sized cells: the geometry of the difference map.
#pragma once

#include <cstdint>


struct McuGrid {
  std::int32_t cell_width;         // MCU width in pixels (given)
  std::int32_t cell_height;        // MCU height in pixels (given)
  std::int32_t columns;            // cells per band, the last one possibly narrower
  std::int32_t rows;               // bands, the last (bottom) one possibly lower
  std::int32_t last_column_width;  // cell_width when the width divides exactly
  std::int32_t last_row_height;    // cell_height when the height divides exactly
  std::int32_t padded_width;       // columns * cell_width
  std::int32_t padded_height;      // rows * cell_height
};

// True when the grid of a width x height picture fits the record: both
// non-negative and no more than a cell short of INT32_MAX after padding.
bool mcu_grid_fits(std::int32_t width, std::int32_t height, std::int32_t cell_width, std::int32_t cell_height);

// Fills everything but cell_width and cell_height, already set, from the
// picture's width and height (see mcu_grid_fits).
void compute_mcu_grid(std::int32_t width, std::int32_t height, McuGrid* grid);
