#include "steps/difference_map.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/messages.h"
#include "steps/mcu_grid.h"

namespace {

constexpr int band_pixel_bytes = 3;  // blue, green, red, as the reader and the decoder deliver them

bool allocate_buffers(const McuGrid* grid, BandComparison* buffers)
{
  // Sizes are checked in 64 bits: a product that does not fit a pointer
  // difference cannot be allocated.
  const std::uint64_t limit = PTRDIFF_MAX;
  const std::uint64_t band_row_bytes = std::uint64_t(grid->padded_width) * band_pixel_bytes;
  if (band_row_bytes > limit / std::uint64_t(grid->cell_height))
    return false;
  const std::size_t band_bytes = std::size_t(band_row_bytes) * std::size_t(grid->cell_height);
  buffers->source_band = static_cast<unsigned char*>(std::malloc(band_bytes));
  buffers->retouched_band = static_cast<unsigned char*>(std::malloc(band_bytes));
  buffers->map_row = static_cast<unsigned char*>(std::malloc(std::size_t(grid->columns)));
  return buffers->source_band && buffers->retouched_band && buffers->map_row;
}

// Band b (0 = top), top row first, zero past the picture's right edge and
// below its bottom. Returns null, or the reader's failure.
const char* read_band(RetouchedPicture* picture, const McuGrid* grid, unsigned char* band, std::int32_t b)
{
  const std::size_t band_row_bytes = std::size_t(grid->padded_width) * band_pixel_bytes;
  const std::size_t pixel_bytes = std::size_t(picture->width) * band_pixel_bytes;
  const std::int32_t rows = b < grid->rows - 1 ? grid->cell_height : grid->last_row_height;
  for (std::int32_t r = 0; r < rows; ++r) {
    unsigned char* out = band + std::size_t(r) * band_row_bytes;
    if (const char* failure = read_retouched_row(picture, out))
      return failure;
    std::memset(out + pixel_bytes, 0, band_row_bytes - pixel_bytes);
  }
  std::memset(band + std::size_t(rows) * band_row_bytes, 0, std::size_t(grid->cell_height - rows) * band_row_bytes);
  return nullptr;
}

// Counts per cell the pixels whose colour differs, saturated at 255. Whole
// rows and cell segments are compared as memory first: in a retouched photo
// most of them are equal, and only unequal segments are walked pixel by pixel.
void compare_band(const McuGrid* grid, const unsigned char* source, const unsigned char* retouched,
                  unsigned char* map_row)
{
  const std::size_t band_row_bytes = std::size_t(grid->padded_width) * band_pixel_bytes;
  const std::size_t cell_bytes = std::size_t(grid->cell_width) * band_pixel_bytes;
  std::memset(map_row, 0, std::size_t(grid->columns));
  for (std::int32_t r = 0; r < grid->cell_height; ++r) {
    const unsigned char* s = source + std::size_t(r) * band_row_bytes;
    const unsigned char* t = retouched + std::size_t(r) * band_row_bytes;
    if (std::memcmp(s, t, band_row_bytes) == 0)
      continue;
    for (std::int32_t c = 0; c < grid->columns; ++c) {
      const unsigned char* cs = s + std::size_t(c) * cell_bytes;
      const unsigned char* ct = t + std::size_t(c) * cell_bytes;
      if (std::memcmp(cs, ct, cell_bytes) == 0)
        continue;
      int changed = 0;
      for (std::size_t x = 0; x < cell_bytes; x += band_pixel_bytes)
        if (cs[x] != ct[x] || cs[x + 1] != ct[x + 1] || cs[x + 2] != ct[x + 2])
          ++changed;
      const int total = map_row[c] + changed;
      map_row[c] = static_cast<unsigned char>(total > 255 ? 255 : total);
    }
  }
}

// Compares band `band` of the source, already in comparison.source_band,
// with the retouched picture's, and writes its map row.
const char* compare_band_with_retouched(BandComparison& comparison, std::int32_t band)
{
  const McuGrid& grid = comparison.grid;
  if (const char* failure = read_band(&comparison.retouched, &grid, comparison.retouched_band, band))
    return failure;
  compare_band(&grid, comparison.source_band, comparison.retouched_band, comparison.map_row);
  if (std::fwrite(comparison.map_row, 1, std::size_t(grid.columns), comparison.map_file) != std::size_t(grid.columns))
    return messages::write_map_error;
  return nullptr;
}

}  // namespace

const char* start_comparison(BandComparison& comparison, std::int32_t width, std::int32_t height,
                             std::FILE* retouched, std::FILE* map_file, int mcu_width, int mcu_height)
{
  comparison.map_file = map_file;
  comparison.next_source_row = 0;
  comparison.grid = McuGrid{};
  if (const char* refused = open_retouched_picture(&comparison.retouched, retouched, width, height))
    return refused;
  if (width == 0 || height == 0)
    return nullptr;  // no cells: the map stays empty, nothing is read or allocated
  if (!mcu_grid_fits(width, height, mcu_width, mcu_height))
    return messages::memory_allocation_fail;

  McuGrid& grid = comparison.grid;
  grid.cell_width = mcu_width;
  grid.cell_height = mcu_height;
  compute_mcu_grid(width, height, &grid);
  if (!allocate_buffers(&grid, &comparison))
    return messages::memory_allocation_fail;
  return nullptr;
}

const char* compare_source_row(BandComparison& comparison, const unsigned char* row)
{
  const McuGrid& grid = comparison.grid;
  const std::int32_t y = comparison.next_source_row++;
  const std::int32_t band = y / grid.cell_height;
  const std::int32_t height = comparison.retouched.height;
  const std::size_t band_row_bytes = std::size_t(grid.padded_width) * band_pixel_bytes;
  const std::int32_t buffer_row = y - band * grid.cell_height;
  unsigned char* out = comparison.source_band + std::size_t(buffer_row) * band_row_bytes;
  const std::size_t pixel_bytes = std::size_t(comparison.retouched.width) * band_pixel_bytes;
  std::memcpy(out, row, pixel_bytes);
  std::memset(out + pixel_bytes, 0, band_row_bytes - pixel_bytes);
  const bool band_done = y + 1 == height || (y + 1) % grid.cell_height == 0;
  if (!band_done)
    return nullptr;
  if (band == grid.rows - 1)  // rows below the picture count as zero in both
    std::memset(comparison.source_band + std::size_t(grid.last_row_height) * band_row_bytes, 0,
                std::size_t(grid.cell_height - grid.last_row_height) * band_row_bytes);
  return compare_band_with_retouched(comparison, band);
}

const char* finish_comparison(BandComparison& comparison)
{
  if (comparison.grid.rows > 0)
    if (const char* failure = finish_retouched_picture(&comparison.retouched))
      return failure;
  // A write that fails only when the stream's buffer goes out is still a
  // failed write: find it here rather than at the unchecked close.
  if (std::fflush(comparison.map_file) != 0)
    return messages::write_map_error;
  return nullptr;
}

void free_comparison(BandComparison& comparison)
{
  close_retouched_picture(&comparison.retouched);
  std::free(comparison.source_band);
  std::free(comparison.retouched_band);
  std::free(comparison.map_row);
  comparison.source_band = comparison.retouched_band = comparison.map_row = nullptr;
}
