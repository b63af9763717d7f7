/*
 * Decides whether a preview shows the main picture by comparing coarse grids of average colour.
 * place_in_frame finds where the picture sits in the preview, trimming black bands when that makes
 * the shapes agree. likeness_grid sizes a grid for that place, and average_cells fills one grid
 * from the preview and one from the main picture. compare_cells measures the pair for
 * is_picture_of_main_picture.
 */
#include "collage/preview_likeness.h"

#include <cmath>
#include <cstdlib>

namespace {

// A row or column of a band: dark on average and nowhere bright. JPEG's
// ringing lifts black a little near the picture's edge.
constexpr unsigned band_mean = 20;
constexpr unsigned band_peak = 56;

// The weights sum to 1000, so the result stays within 0 to 255; pure red (255, 0, 0) gives 76.
unsigned brightness(const unsigned char* pixel) { return (pixel[0] * 299u + pixel[1] * 587u + pixel[2] * 114u) / 1000u; }

// Walks count pixels from (x, y) by (step_x, step_y), so a row steps (1, 0) and a column (0, 1).
// It stops at the first pixel above band_peak, and otherwise tests the mean by comparing the sum
// with band_mean times count, with no division.
bool dark_line(const RgbPixels& picture, std::uint32_t x, std::uint32_t y, std::uint32_t step_x,
               std::uint32_t step_y, std::uint32_t count)
{
  unsigned long long sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* pixel =
      picture.rgb + (std::size_t{y + i * step_y} * picture.width + (x + i * step_x)) * 3;
    const unsigned value = brightness(pixel);
    if (value > band_peak)
      return false;
    sum += value;
  }
  return sum <= std::uint64_t{band_mean} * count;
}

// |ln(a / b)| of the shapes width/height, in 64-bit products.
double shape_difference(std::uint32_t width_a, std::uint32_t height_a, std::uint32_t width_b, std::uint32_t height_b)
{
  // For a 640x424 preview of a 6000x4000 picture, 2,560,000 / 2,544,000 gives about 0.0063, within
  // shape_tolerance.
  return std::fabs(std::log((double(width_a) * height_b) / (double(height_a) * width_b)));
}

}  // namespace

PictureRect without_black_bands(const RgbPixels& picture)
{
  const std::uint32_t w = picture.width, h = picture.height;
  std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
  // No band takes more than a third of its side: a dark picture is not bands.
  while (top < h / 3 && dark_line(picture, 0, top, 1, 0, w))
    ++top;
  while (bottom < h / 3 && dark_line(picture, 0, h - 1 - bottom, 1, 0, w))
    ++bottom;
  // Columns are measured only over the rows between the top and bottom bands, so those bands'
  // black does not darken every column; the rows must therefore be found first.
  while (left < w / 3 && dark_line(picture, left, top, 0, 1, h - top - bottom))
    ++left;
  while (right < w / 3 && dark_line(picture, w - 1 - right, top, 0, 1, h - top - bottom))
    ++right;
  return {left, top, w - left - right, h - top - bottom};
}

bool place_in_frame(const RgbPixels& preview, std::uint32_t source_width, std::uint32_t source_height, bool declared,
                    PictureRect& place)
{
  const PictureRect frame = {0, 0, preview.width, preview.height};
  if (shape_difference(preview.width, preview.height, source_width, source_height) <= shape_tolerance) {
    place = frame;
    return true;
  }
  const PictureRect banded = without_black_bands(preview);
  const bool has_bands = banded.width != preview.width || banded.height != preview.height;
  // A 640x480 frame of a 6000x4000 picture differs by about 0.118. Trimmed of 53 black rows to
  // 640x427, it differs by under 0.001, and the bands become the place.
  if (has_bands && shape_difference(banded.width, banded.height, source_width, source_height) <= shape_tolerance) {
    place = banded;
    return true;
  }
  // place is filled even when false is returned: the trimmed area if any band was found, else the
  // whole frame.
  place = has_bands ? banded : frame;
  return declared;
}

void likeness_grid(const PictureRect& place, std::uint32_t& columns, std::uint32_t& rows)
{
  // Capping each side at the place's pixels keeps every cell at least one pixel wide and tall.
  columns = place.width < likeness_cells ? place.width : likeness_cells;
  rows = place.height < likeness_cells ? place.height : likeness_cells;
}

void average_cells(const RgbPixels& picture, const PictureRect& part, std::uint32_t columns, std::uint32_t rows,
                   unsigned char* cells)
{
  for (std::uint32_t row = 0; row < rows; ++row) {
    // Edges at row * height / rows, in 64 bits, tile the part with no gap or overlap. For 40 rows
    // over 16 cells the edges are 0, 2, 5, 7, 10, so cells alternate between 2 and 3 pixels.
    const std::uint32_t y0 = part.top + static_cast<std::uint32_t>(std::uint64_t{row} * part.height / rows);
    const std::uint32_t y1 = part.top + static_cast<std::uint32_t>(std::uint64_t{row + 1} * part.height / rows);
    for (std::uint32_t column = 0; column < columns; ++column) {
      const std::uint32_t x0 = part.left + static_cast<std::uint32_t>(std::uint64_t{column} * part.width / columns);
      const std::uint32_t x1 =
        part.left + static_cast<std::uint32_t>(std::uint64_t{column + 1} * part.width / columns);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c)
            sum[c] += picture.rgb[(std::size_t{y} * picture.width + x) * 3 + c];
      // Adding half the count rounds the mean to nearest; an empty cell gets 0.
      const std::uint64_t count = std::uint64_t{y1 - y0} * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        cells[(std::size_t{row} * columns + column) * 3 + c] =
          static_cast<unsigned char>(count ? (sum[c] + count / 2) / count : 0);
    }
  }
}

Likeness compare_cells(const unsigned char* a, const unsigned char* b, std::size_t cell_count)
{
  // With no cells the correlation is 0, which is_picture_of_main_picture always rejects.
  if (cell_count == 0)
    return {0.0, 255.0};
  double sum_a = 0, sum_b = 0, sum_aa = 0, sum_bb = 0, sum_ab = 0, difference = 0;
  for (std::size_t i = 0; i < cell_count; ++i) {
    const double ya = brightness(a + 3 * i), yb = brightness(b + 3 * i);
    sum_a += ya;
    sum_b += yb;
    sum_aa += ya * ya;
    sum_bb += yb * yb;
    sum_ab += ya * yb;
    for (int c = 0; c < 3; ++c)
      difference += std::abs(int{a[3 * i + c]} - int{b[3 * i + c]});
  }
  const double n = static_cast<double>(cell_count);
  const double variance_a = sum_aa / n - (sum_a / n) * (sum_a / n);
  const double variance_b = sum_bb / n - (sum_b / n) * (sum_b / n);
  const double covariance = sum_ab / n - (sum_a / n) * (sum_b / n);
  // A flat grid (a standard deviation under 2 levels) has no brightness to
  // follow: two flat grids are alike in it, and their colours decide.
  const bool flat_a = variance_a < 4.0, flat_b = variance_b < 4.0;
  const double correlation =
    flat_a || flat_b ? (flat_a && flat_b ? 1.0 : 0.0) : covariance / std::sqrt(variance_a * variance_b);
  // The difference is averaged over all 3n samples: on a 16x16 grid, one cell off by 30 in each
  // sample gives 90 / 768, about 0.12.
  return {correlation, difference / (3.0 * n)};
}

bool is_picture_of_main_picture(const Likeness& likeness)
{
  // Both bounds are inclusive, so a correlation of exactly 0.75 with a mean difference of exactly
  // 24 passes.
  return likeness.correlation >= least_correlation && likeness.mean_difference <= largest_mean_difference;
}
