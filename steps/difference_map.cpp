// The comparison's bands: the source's rows gathered a band at a time, the
// retouched BMP's band read from its stored rows (bottom-up or top-down,
// three or four bytes a pixel), and each cell's changed pixels counted,
// whole rows and cells compared as memory first.
#include "steps/difference_map.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/messages.h"
#include "platform/platform.h"
#include "steps/bmp_layout.h"

namespace {

constexpr int band_pixel_bytes = 3;  // blue, green, red as stored; a fourth byte is dropped

// A band is a row of cells, padded on the right to whole cells.
std::size_t band_row_bytes(const MapGrid* grid)
{
  return std::size_t(grid->columns) * grid->cell_width * band_pixel_bytes;
}

// The picture rows in the bottom band: fewer than a cell's when the height
// does not divide.
std::int32_t last_band_height(const BmpLayout* layout, const MapGrid* grid)
{
  return layout->height - std::int32_t(grid->rows - 1) * std::int32_t(grid->cell_height);
}

bool allocate_buffers(const BmpLayout* retouched, BandComparison* buffers)
{
  // Sizes are checked in 64 bits: a product that does not fit a pointer
  // difference cannot be allocated. A JPEG's grid is at most 65535 pixels
  // and 8192 cells a side, so the band and the map always fit.
  const std::int64_t row_bytes = retouched->row_bytes;
  if (std::uint64_t(row_bytes) > std::uint64_t{PTRDIFF_MAX})
    return false;
  const MapGrid* grid = &buffers->grid;
  const std::size_t band_bytes = band_row_bytes(grid) * grid->cell_height;
  buffers->source_band = static_cast<unsigned char*>(std::malloc(band_bytes));
  buffers->retouched_band = static_cast<unsigned char*>(std::malloc(band_bytes));
  buffers->row = static_cast<unsigned char*>(std::malloc(std::size_t(row_bytes)));
  buffers->map->cells = static_cast<unsigned char*>(std::malloc(cell_count(*grid)));
  return buffers->source_band && buffers->retouched_band && buffers->row && buffers->map->cells;
}

// One stored row into a band row of 3-byte pixels, zero past the picture.
void copy_pixel_row(const BmpLayout* layout, const MapGrid* grid, const unsigned char* row, unsigned char* out)
{
  const std::size_t pixel_bytes = std::size_t(layout->width) * band_pixel_bytes;
  if (layout->bit_count == 24) {
    std::memcpy(out, row, pixel_bytes);
  } else {
    for (std::int32_t x = 0; x < layout->width; ++x) {
      out[3 * x] = row[4 * x];
      out[3 * x + 1] = row[4 * x + 1];
      out[3 * x + 2] = row[4 * x + 2];
    }
  }
  std::memset(out + pixel_bytes, 0, band_row_bytes(grid) - pixel_bytes);
}

// Band b (0 = top) in stored order: buffer row 0 holds the band's lowest
// picture row. The bottom band starts with zero rows standing for rows below
// the picture. Returns 0 when a row comes back short.
int read_band(std::FILE* bmp, const BmpLayout* layout, const MapGrid* grid, unsigned char* band, std::int32_t b,
              unsigned char* row)
{
  const std::size_t row_size = band_row_bytes(grid);
  const std::int32_t cell_height = std::int32_t(grid->cell_height);
  std::int32_t first_buffer_row = 0;
  std::int64_t lowest_stored_row = 0;
  if (b < std::int32_t(grid->rows) - 1) {
    lowest_stored_row = std::int64_t{layout->height} - (std::int64_t{b} + 1) * cell_height;
  } else {
    first_buffer_row = cell_height - last_band_height(layout, grid);
    std::memset(band, 0, std::size_t(first_buffer_row) * row_size);
  }
  if (!seek_file(bmp, layout->pixel_offset + lowest_stored_row * layout->row_bytes))
    return 0;
  const std::size_t row_bytes = std::size_t(layout->row_bytes);
  for (std::int32_t r = first_buffer_row; r < cell_height; ++r) {
    if (std::fread(row, 1, row_bytes, bmp) != row_bytes)
      return 0;
    copy_pixel_row(layout, grid, row, band + std::size_t(r) * row_size);
  }
  return 1;
}

// Counts per cell the pixels whose colour differs, saturated at 255. Whole
// rows and cell segments are compared as memory first: in a retouched photo
// most of them are equal, and only unequal segments are walked pixel by pixel.
void compare_band(const MapGrid* grid, const unsigned char* source, const unsigned char* retouched,
                  unsigned char* map_row)
{
  const std::size_t row_size = band_row_bytes(grid);
  const std::size_t cell_bytes = std::size_t(grid->cell_width) * band_pixel_bytes;
  std::memset(map_row, 0, std::size_t(grid->columns));
  for (JDIMENSION r = 0; r < grid->cell_height; ++r) {
    const unsigned char* s = source + std::size_t(r) * row_size;
    const unsigned char* t = retouched + std::size_t(r) * row_size;
    if (std::memcmp(s, t, row_size) == 0)
      continue;
    for (JDIMENSION c = 0; c < grid->columns; ++c) {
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
// with the retouched BMP's, and fills its map row.
const char* compare_band_with_retouched(BandComparison& comparison, std::int32_t band)
{
  const MapGrid& grid = comparison.grid;
  if (!read_band(comparison.retouched_bmp, &comparison.retouched, &grid, comparison.retouched_band, band,
                 comparison.row))
    return messages::read_modified_bmp_error;
  compare_band(&grid, comparison.source_band, comparison.retouched_band,
               comparison.map->cells + std::size_t(band) * grid.columns);
  return nullptr;
}

}  // namespace

const char* start_comparison(BandComparison& comparison, std::int32_t width, std::int32_t height,
                             std::FILE* retouched_bmp, const MapGrid& grid, DifferenceMap* map)
{
  comparison.retouched_bmp = retouched_bmp;
  comparison.map = map;
  comparison.next_source_row = 0;
  comparison.grid = grid;
  map->grid = grid;
  BmpLayout& retouched = comparison.retouched;
  if (const char* refused = read_retouched_bmp(retouched_bmp, width, height, &retouched))
    return refused;
  if (width == 0 || height == 0 || cell_count(grid) == 0) {
    comparison.grid.rows = map->grid.rows = 0;  // no cells: the map stays empty, nothing is read or allocated
    return nullptr;
  }
  if (!allocate_buffers(&retouched, &comparison))
    return messages::memory_allocation_fail;
  return nullptr;
}

const char* compare_source_row(BandComparison& comparison, const unsigned char* row)
{
  const MapGrid& grid = comparison.grid;
  const std::int32_t cell_height = std::int32_t(grid.cell_height);
  const std::int32_t y = comparison.next_source_row++;
  const std::int32_t band = y / cell_height;
  const std::int32_t height = comparison.retouched.height;
  const std::size_t row_size = band_row_bytes(&grid);
  // Stored order within a band: its lowest picture row first.
  const std::int32_t buffer_row = cell_height - 1 - (y - band * cell_height);
  unsigned char* out = comparison.source_band + std::size_t(buffer_row) * row_size;
  const std::size_t pixel_bytes = std::size_t(comparison.retouched.width) * band_pixel_bytes;
  std::memcpy(out, row, pixel_bytes);
  std::memset(out + pixel_bytes, 0, row_size - pixel_bytes);
  const bool band_done = y + 1 == height || (y + 1) % cell_height == 0;
  if (!band_done)
    return nullptr;
  if (band == std::int32_t(grid.rows) - 1)  // rows below the picture count as zero in both
    std::memset(comparison.source_band, 0,
                std::size_t(cell_height - last_band_height(&comparison.retouched, &grid)) * row_size);
  return compare_band_with_retouched(comparison, band);
}

void free_comparison(BandComparison& comparison)
{
  std::free(comparison.source_band);
  std::free(comparison.retouched_band);
  std::free(comparison.row);
  comparison.source_band = comparison.retouched_band = comparison.row = nullptr;
}
