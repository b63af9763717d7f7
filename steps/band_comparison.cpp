// The comparison's bands: the source's rows gathered a band at a time, the
// retouched picture's band read through the one reader (and turned back
// too, while the turn is undecided), each cell's changed pixels
// counted, whole rows and cells compared as memory first, and the changed
// cells' features measured for the rule, applied once the map is whole.
#include "steps/band_comparison.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codec/codec_texts.h"
#include "codec/orientation.h"
#include "steps/step_texts.h"

namespace {

constexpr int band_pixel_bytes = 3;  // blue, green, red, as the reader and the decoder deliver them

// A band is a row of cells, padded on the right to whole cells.
std::size_t band_row_bytes(const MapGrid* grid)
{
  return std::size_t(grid->columns) * grid->cell_width * band_pixel_bytes;
}

// The picture rows in the bottom band: fewer than a cell's when the height
// does not divide.
std::int32_t last_band_height(std::int32_t height, const MapGrid* grid)
{
  return height - std::int32_t(grid->rows - 1) * std::int32_t(grid->cell_height);
}

// Rows of band b (0 = top) that lie in the picture.
std::int32_t rows_in_band(std::int32_t height, const MapGrid* grid, std::int32_t b)
{
  return b < std::int32_t(grid->rows) - 1 ? std::int32_t(grid->cell_height) : last_band_height(height, grid);
}

bool allocate_buffers(BandComparison* buffers)
{
  // A JPEG's grid is at most 65535 pixels and 8192 cells a side, so the
  // band and the map always fit a pointer difference.
  const MapGrid* grid = &buffers->grid;
  const std::size_t band_bytes = band_row_bytes(grid) * grid->cell_height;
  buffers->source_band = static_cast<unsigned char*>(std::malloc(band_bytes));
  buffers->retouched_band = static_cast<unsigned char*>(std::malloc(band_bytes));
  // Zero: the bands a patch leaves out are never compared.
  buffers->map->cells = static_cast<unsigned char*>(std::calloc(cell_count(*grid), 1));
  if (buffers->retouched.turn_undecided) {
    buffers->turned_band = static_cast<unsigned char*>(std::malloc(band_bytes));
    buffers->turned_cells = static_cast<unsigned char*>(std::malloc(cell_count(*grid)));
    if (!buffers->turned_band || !buffers->turned_cells)
      return false;
  }
  if (buffers->rule != ComparisonRule::exact) {
    // Cells that never change keep features of zero.
    buffers->features = static_cast<McuFeatures*>(std::calloc(cell_count(*grid), sizeof(McuFeatures)));
    buffers->rule_scratch = static_cast<float*>(std::malloc(cell_count(*grid) * sizeof(float)));
    if (!buffers->features || !buffers->rule_scratch)
      return false;
    if (buffers->retouched.turn_undecided) {
      buffers->turned_features = static_cast<McuFeatures*>(std::calloc(cell_count(*grid), sizeof(McuFeatures)));
      if (!buffers->turned_features)
        return false;
    }
  }
  if (buffers->canvas) {
    const PictureRect& rect = buffers->canvas->rect;
    buffers->patch_row = static_cast<unsigned char*>(std::malloc(std::size_t(buffers->retouched.width) * 3));
    // The rectangle lies in a JPEG's picture: its bytes fit a pointer difference.
    buffers->canvas->bgr =
      static_cast<unsigned char*>(std::malloc(std::size_t(rect.width) * rect.height * band_pixel_bytes));
    if (!buffers->patch_row || !buffers->canvas->bgr)
      return false;
  }
  return buffers->source_band && buffers->retouched_band && buffers->map->cells;
}

// Band b (0 = top), top row first, zero past the picture's right edge and
// below its bottom; while the turn is undecided, turned_band (else null)
// gets the band turned back. Returns null, or the reader's failure.
const char* read_band(RetouchedPicture* picture, const MapGrid* grid, unsigned char* band, unsigned char* turned_band,
                      std::int32_t b)
{
  const std::size_t row_size = band_row_bytes(grid);
  const std::size_t pixel_bytes = std::size_t(picture->width) * band_pixel_bytes;
  const std::int32_t rows = rows_in_band(picture->height, grid, b);
  const std::size_t below = std::size_t(rows) * row_size;
  const std::size_t below_bytes = std::size_t(grid->cell_height - rows) * row_size;
  for (std::int32_t r = 0; r < rows; ++r) {
    unsigned char* out = band + std::size_t(r) * row_size;
    unsigned char* turned_out = turned_band ? turned_band + std::size_t(r) * row_size : nullptr;
    const char* failure =
      turned_out ? read_retouched_row_both_ways(picture, out, turned_out) : read_retouched_row(picture, out);
    if (failure)
      return failure;
    std::memset(out + pixel_bytes, 0, row_size - pixel_bytes);
    if (turned_out)
      std::memset(turned_out + pixel_bytes, 0, row_size - pixel_bytes);
  }
  std::memset(band + below, 0, below_bytes);
  if (turned_band)
    std::memset(turned_band + below, 0, below_bytes);
  return nullptr;
}

// A patch's band b: the source's band with the patch's rows laid on it at
// their place, and the part under the canvas's rectangle kept there for
// the encoder. Returns null, or the reader's failure.
const char* read_patched_band(BandComparison& comparison, std::int32_t b)
{
  const MapGrid* grid = &comparison.grid;
  const std::size_t row_size = band_row_bytes(grid);
  unsigned char* band = comparison.retouched_band;
  std::memcpy(band, comparison.source_band, row_size * grid->cell_height);
  RetouchedPicture& patch = comparison.retouched;
  const PictureRect& rect = comparison.canvas->rect;
  const std::size_t canvas_row_bytes = std::size_t(rect.width) * band_pixel_bytes;
  const std::int32_t top = b * std::int32_t(grid->cell_height);
  for (std::int32_t r = 0; r < rows_in_band(comparison.height, grid, b); ++r) {
    const std::uint32_t y = std::uint32_t(top + r);
    unsigned char* out = band + std::size_t(r) * row_size;
    if (y >= comparison.patch_at.y && y - comparison.patch_at.y < std::uint32_t(patch.height)) {
      if (const char* failure = read_retouched_row(&patch, comparison.patch_row))
        return failure;
      std::memcpy(out + std::size_t(comparison.patch_at.x) * band_pixel_bytes, comparison.patch_row,
                  std::size_t(patch.width) * band_pixel_bytes);
    }
    std::memcpy(comparison.canvas->bgr + std::size_t(y - rect.y) * canvas_row_bytes,
                out + std::size_t(rect.x) * band_pixel_bytes, canvas_row_bytes);
  }
  return nullptr;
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

// The features of band `band`'s changed cells, with the retouched band given.
void measure_band(const BandComparison& comparison, const unsigned char* retouched_band, std::int32_t band,
                  const unsigned char* map_row, McuFeatures* features_row)
{
  const MapGrid& grid = comparison.grid;
  const std::size_t cell_bytes = std::size_t(grid.cell_width) * band_pixel_bytes;
  const int width = int(grid.cell_width);
  CellPixels cell;
  cell.row_bytes = band_row_bytes(&grid);
  cell.width = width;
  cell.height = int(grid.cell_height);
  cell.valid_height = int(rows_in_band(comparison.height, &grid, band));
  for (JDIMENSION c = 0; c < grid.columns; ++c) {
    if (!map_row[c])
      continue;
    cell.source = comparison.source_band + c * cell_bytes;
    cell.retouched = retouched_band + c * cell_bytes;
    cell.x = int(c) * width;
    cell.valid_width = std::min(width, int(comparison.width) - cell.x);
    features_row[c] = measure_cell(comparison.measure, cell);
  }
}

// Both ways compared: the picture turned back is taken only when it
// changes fewer cells than as it is.
void choose_orientation(BandComparison& comparison)
{
  const DifferenceMap turned = {comparison.grid, comparison.turned_cells};
  if (marked_cell_count(turned) < marked_cell_count(*comparison.map)) {
    std::swap(comparison.map->cells, comparison.turned_cells);
    std::swap(comparison.features, comparison.turned_features);
    comparison.retouched_orientation = comparison.retouched.turned_by;
  }
}

// Compares band `band` of the source, already in comparison.source_band,
// with the retouched picture's, and fills its map row (both ways while the
// turn is undecided). After the last band the rest of the retouched file is
// read, and the way chosen.
const char* compare_band_with_retouched(BandComparison& comparison, std::int32_t band)
{
  const MapGrid& grid = comparison.grid;
  if (const char* failure = comparison.canvas
        ? read_patched_band(comparison, band)
        : read_band(&comparison.retouched, &grid, comparison.retouched_band, comparison.turned_band, band))
    return failure;
  const std::size_t map_row = std::size_t(band) * grid.columns;
  compare_band(&grid, comparison.source_band, comparison.retouched_band, comparison.map->cells + map_row);
  if (comparison.features)
    measure_band(comparison, comparison.retouched_band, band, comparison.map->cells + map_row,
                 comparison.features + map_row);
  if (comparison.turned_band) {
    compare_band(&grid, comparison.source_band, comparison.turned_band, comparison.turned_cells + map_row);
    if (comparison.turned_features)
      measure_band(comparison, comparison.turned_band, band, comparison.turned_cells + map_row,
                   comparison.turned_features + map_row);
  }
  if (band < comparison.last_band)
    return nullptr;
  if (const char* failure = finish_retouched_picture(&comparison.retouched))
    return failure;
  if (comparison.turned_band)
    choose_orientation(comparison);
  comparison.tolerant_rule_used =
    apply_comparison_rule(*comparison.map, comparison.features, comparison.rule_scratch, comparison.rule);
  return nullptr;
}

// A patch: its header read, its place checked against the picture, the
// canvas's rectangle set and the bands under it chosen.
const char* start_patch(BandComparison& comparison, std::FILE* file, const PatchRequest& patch)
{
  if (const char* refused = open_retouched_patch(&comparison.retouched, file))
    return refused;
  const PictureRect placed = {patch.at.x, patch.at.y, std::uint32_t(comparison.retouched.width),
                              std::uint32_t(comparison.retouched.height)};
  if (!rect_within(placed, std::uint32_t(comparison.width), std::uint32_t(comparison.height)))
    return messages::patch_outside_picture;
  comparison.canvas = patch.canvas;
  comparison.patch_at = patch.at;
  const PictureRect rect =
    widen_to_units(placed, patch.unit, std::uint32_t(comparison.width), std::uint32_t(comparison.height));
  comparison.canvas->rect = rect;
  const std::uint32_t cell_height = comparison.grid.cell_height;
  comparison.first_band = std::int32_t(rect.y / cell_height);
  comparison.last_band = std::int32_t((rect.y + rect.height - 1) / cell_height);
  return nullptr;
}

}  // namespace

const char* start_comparison(BandComparison& comparison, std::int32_t width, std::int32_t height, std::FILE* retouched,
                             int source_orientation, const MapGrid& grid, DifferenceMap* map, ComparisonRule rule,
                             const SourceCoding& coding, const PatchRequest* patch)
{
  comparison.map = map;
  comparison.width = width;
  comparison.height = height;
  comparison.canvas = nullptr;
  comparison.rule = rule;
  comparison.tolerant_rule_used = false;
  prepare_feature_measure(&comparison.measure, coding);
  comparison.grid = grid;
  map->grid = grid;
  comparison.first_band = 0;
  comparison.last_band = std::int32_t(grid.rows) - 1;
  if (patch) {
    if (const char* refused = start_patch(comparison, retouched, *patch))
      return refused;
  } else if (const char* refused =
               open_retouched_picture(&comparison.retouched, retouched, width, height, {source_orientation, true})) {
    return refused;
  }
  comparison.next_source_row = comparison.first_band * std::int32_t(grid.cell_height);
  // Undecided, it is taken as it is unless the comparison finds otherwise.
  comparison.retouched_orientation = comparison.retouched.turn_undecided ? unturned : comparison.retouched.turned_by;
  if (width == 0 || height == 0 || cell_count(grid) == 0) {
    comparison.grid.rows = map->grid.rows = 0;  // no cells: the map stays empty, nothing is read or allocated
    return nullptr;
  }
  if (!allocate_buffers(&comparison))
    return messages::memory_allocation_fail;
  return nullptr;
}

std::int32_t first_source_row(const BandComparison& comparison) { return comparison.next_source_row; }

const char* compare_source_row(BandComparison& comparison, const unsigned char* row)
{
  const MapGrid& grid = comparison.grid;
  const std::int32_t cell_height = std::int32_t(grid.cell_height);
  const std::int32_t y = comparison.next_source_row++;
  const std::int32_t band = y / cell_height;
  const std::int32_t height = comparison.height;
  const std::size_t row_size = band_row_bytes(&grid);
  unsigned char* out = comparison.source_band + std::size_t(y - band * cell_height) * row_size;
  const std::size_t pixel_bytes = std::size_t(comparison.width) * band_pixel_bytes;
  std::memcpy(out, row, pixel_bytes);
  std::memset(out + pixel_bytes, 0, row_size - pixel_bytes);
  const bool band_done = y + 1 == height || (y + 1) % cell_height == 0;
  if (!band_done)
    return nullptr;
  const std::int32_t rows = rows_in_band(height, &grid, band);  // rows below the picture count as zero in both
  std::memset(comparison.source_band + std::size_t(rows) * row_size, 0, std::size_t(cell_height - rows) * row_size);
  return compare_band_with_retouched(comparison, band);
}

void free_comparison(BandComparison& comparison)
{
  close_retouched_picture(&comparison.retouched);
  std::free(comparison.source_band);
  std::free(comparison.retouched_band);
  std::free(comparison.turned_band);
  std::free(comparison.turned_cells);
  std::free(comparison.features);
  std::free(comparison.turned_features);
  std::free(comparison.rule_scratch);
  std::free(comparison.patch_row);
  comparison.patch_row = nullptr;
  comparison.source_band = comparison.retouched_band = comparison.turned_band = comparison.turned_cells = nullptr;
  comparison.features = comparison.turned_features = nullptr;
  comparison.rule_scratch = nullptr;
}
