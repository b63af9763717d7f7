/*
 * Cuts a picture's width and height into MCU-sized cells, giving the cell counts, the last cell's
 * sizes and the padded sizes; mcu_grid_fits checks beforehand that padding cannot overflow.
 */
#include "steps/mcu_grid.h"

#include <cstdint>

namespace {

// Cells of `size` needed for `length` pixels, and the size of the last one.
void cut(std::int32_t length, std::int32_t size, std::int32_t* count, std::int32_t* last, std::int32_t* padded)
{
  // For length 100 and size 16, the remainder is 4, so there are 7 cells, the last 4 wide, padded
  // to 112.
  const std::int32_t remainder = length % size;
  *count = length / size + (remainder ? 1 : 0);
  *last = remainder ? remainder : size;
  *padded = *count * size;
}

}  // namespace

bool mcu_grid_fits(std::int32_t width, std::int32_t height, std::int32_t cell_width, std::int32_t cell_height)
{
  if (cell_width <= 0 || cell_height <= 0 || width < 0 || height < 0)
    return false;
  return width <= INT32_MAX - (cell_width - 1) && height <= INT32_MAX - (cell_height - 1);
}

void compute_mcu_grid(std::int32_t width, std::int32_t height, McuGrid* grid)
{
  cut(width, grid->cell_width, &grid->columns, &grid->last_column_width, &grid->padded_width);
  cut(height, grid->cell_height, &grid->rows, &grid->last_row_height, &grid->padded_height);
}
