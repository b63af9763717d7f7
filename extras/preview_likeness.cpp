/*
 * Judges whether an old stored picture shows the main picture. The old picture's decoded pixels
 * are stripped of dark bands and mapped back to its full size. Then, for each orientation, the
 * turned main picture is framed in the old one as whole, letterboxed or cropped. Both sides are
 * averaged into a grid of at most likeness_cells by likeness_cells cells and compared by
 * brightness correlation and mean colour difference, and the best orientation is kept. The main
 * picture is read only through a summed-area table: it is sized by main_sample_sums and must be
 * filled by sum_main_sample before resemblance_in or best_resemblance use it.
 */
#include "extras/preview_likeness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codec/orientation.h"

namespace {

// A row or column of a band: dark on average and nowhere bright. JPEG's
// ringing lifts black a little near the picture's edge.
constexpr unsigned band_mean = 20;
constexpr unsigned band_peak = 56;

unsigned brightness(const unsigned char* pixel)
{
  // Integer weighted sum of the three channels with the luma weights, divided by 1000 and
  // truncated.
  return (pixel[0] * luma_red + pixel[1] * luma_green + pixel[2] * luma_blue) / 1000u;
}

// Walks `count` pixels from (x, y), moving by (step_x, step_y) each time. It fails at the first
// pixel brighter than band_peak, and otherwise compares the sum with band_mean * count so that no
// division is needed; a count of 0 passes.
bool dark_line(const RgbPixels& picture, std::uint32_t x, std::uint32_t y, std::uint32_t step_x, std::uint32_t step_y,
               std::uint32_t count)
{
  unsigned long long sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* pixel = picture.rgb + (std::size_t{y + i * step_y} * picture.width + (x + i * step_x)) * 3;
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
  // Cross products stand in for the two ratios. 4000x3000 against 160x120 gives ln(1) = 0, and the
  // result is the same whichever shape is the wider.
  return std::fabs(std::log((double(width_a) * height_b) / (double(height_a) * width_b)));
}

// a * b / c to the nearest, at least 1.
std::uint32_t scaled(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
  // (2ab + c) / 2c is ab/c + 1/2 floored. For example, scaled(100, 9, 16) gives (1800 + 16) / 32 =
  // 56, which is 56.25 rounded.
  const std::uint64_t value = (2 * std::uint64_t{a} * b + c) / (2 * std::uint64_t{c});
  return value < 1 ? 1 : static_cast<std::uint32_t>(value);
}

// The depths of a rectangle's four margins in its frame: top, bottom, left, right.
struct Margins {
  std::uint32_t side[4];
};
Margins margins_of(const PictureRect& rect, std::uint32_t frame_width, std::uint32_t frame_height)
{
  // The rectangle must lie within the frame, or the bottom and right depths wrap around as
  // unsigned values.
  return {{rect.top, frame_height - rect.top - rect.height, rect.left, frame_width - rect.left - rect.width}};
}

// Whether the old picture is dark where a letterbox has its bands: on each
// side that has one, at least half as deep.
bool bands_where_letterbox_has_them(const Margins& letterbox, const Margins& measured)
{
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    if (letterbox.side[i] == 0)
      continue;
    any = true;
    // A letterbox band of 15 rows accepts a measured band of 8 rows (16 >= 15) but not one of 7
    // rows. A letterbox with no bands at all returns false.
    if (measured.side[i] == 0 || 2 * std::uint64_t{measured.side[i]} < letterbox.side[i])
      return false;
  }
  return any;
}

// The grid of a part of the main picture turned by `orientation`, averaged
// from a sample of the main picture as stored. The part is in the turned
// picture's full-size coordinates (full_width x full_height); each cell is
// the turned image of a rectangle of the sample, at least a pixel.
// The mean of a rectangle of the sample into a cell, rounded as
// average_cells rounds.
void mean_of(const MainSample& sample, const PictureRect& part, unsigned char* cell)
{
  // The table has a zero row and a zero column, so entry (x, y) holds the sum of the pixels above
  // and to the left of it. The four corners then give a rectangle's sum by inclusion and
  // exclusion. An empty rectangle averages to 0.
  const std::size_t stride = std::size_t{sample.width} + 1;
  auto at = [&](std::uint32_t x, std::uint32_t y) { return sample.sums + (std::size_t{y} * stride + x) * 3; };
  const std::uint32_t* top_left = at(part.left, part.top);
  const std::uint32_t* top_right = at(part.left + part.width, part.top);
  const std::uint32_t* bottom_left = at(part.left, part.top + part.height);
  const std::uint32_t* bottom_right = at(part.left + part.width, part.top + part.height);
  const std::uint64_t count = std::uint64_t{part.width} * part.height;
  for (int c = 0; c < 3; ++c) {
    const std::uint64_t sum = std::uint64_t{bottom_right[c]} - bottom_left[c] - top_right[c] + top_left[c];
    cell[c] = static_cast<unsigned char>(count ? (sum + count / 2) / count : 0);
  }
}

void turned_cells(const MainSample& sample, int orientation, const PictureRect& part, std::uint32_t full_width,
                  std::uint32_t full_height, std::uint32_t columns, std::uint32_t rows, unsigned char* cells)
{
  std::uint32_t width = 0, height = 0;  // of the sample turned
  shown_size(orientation, sample.width, sample.height, width, height);
  // scale_down floors the near edge and scale_up ceils the far edge, so the sample rectangle
  // covers the whole part. For example, left 100 becomes 12 when 4000 maps to 500, and right 3900
  // becomes 488.
  auto scale_down = [](std::uint32_t at, std::uint32_t to, std::uint32_t from) {
    return static_cast<std::uint32_t>(std::uint64_t{at} * to / from);
  };
  auto scale_up = [](std::uint32_t at, std::uint32_t to, std::uint32_t from) {
    return static_cast<std::uint32_t>((std::uint64_t{at} * to + from - 1) / from);
  };
  const std::uint32_t x0 = scale_down(part.left, width, full_width);
  const std::uint32_t y0 = scale_down(part.top, height, full_height);
  std::uint32_t x1 = scale_up(part.left + part.width, width, full_width);
  std::uint32_t y1 = scale_up(part.top + part.height, height, full_height);
  // A part that shrinks to nothing in the sample still gets one sample pixel.
  x1 = x1 > x0 ? x1 : x0 + 1;
  y1 = y1 > y0 ? y1 : y0 + 1;
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint32_t top = y0 + static_cast<std::uint32_t>(std::uint64_t{row} * (y1 - y0) / rows);
    std::uint32_t bottom = y0 + static_cast<std::uint32_t>(std::uint64_t{row + 1} * (y1 - y0) / rows);
    // When there are more rows than the sample span has pixels, cells are forced to one pixel each
    // and may then overlap.
    bottom = bottom > top ? bottom : top + 1;
    for (std::uint32_t column = 0; column < columns; ++column) {
      const std::uint32_t left = x0 + static_cast<std::uint32_t>(std::uint64_t{column} * (x1 - x0) / columns);
      std::uint32_t right = x0 + static_cast<std::uint32_t>(std::uint64_t{column + 1} * (x1 - x0) / columns);
      right = right > left ? right : left + 1;
      // The turned cell's two opposite corners are mapped into stored coordinates. Their bounding
      // box is the stored rectangle, since turning or flipping keeps a rectangle a rectangle.
      const PixelPosition a = stored_position(orientation, sample.width, sample.height, left, top);
      const PixelPosition b = stored_position(orientation, sample.width, sample.height, right - 1, bottom - 1);
      const PictureRect stored = {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, (a.x < b.x ? b.x - a.x : a.x - b.x) + 1,
                                  (a.y < b.y ? b.y - a.y : a.y - b.y) + 1};
      mean_of(sample, stored, cells + (std::size_t{row} * columns + column) * 3);
    }
  }
}

// Whether a is the better resemblance: alike before not alike, then the
// higher correlation, then the smaller mean difference.
bool better(const Resemblance& a, const Resemblance& b)
{
  if (a.alike != b.alike)
    return a.alike;
  if (a.likeness.correlation != b.likeness.correlation)
    return a.likeness.correlation > b.likeness.correlation;
  return a.likeness.mean_difference < b.likeness.mean_difference;
}

}  // namespace

PictureRect without_black_bands(const RgbPixels& picture)
{
  // Top and bottom bands are measured across the full width first. Left and right bands are
  // measured only over the rows left between them, so that corner pixels already stripped do not
  // count against a side band.
  const std::uint32_t w = picture.width, h = picture.height;
  std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
  // No band takes more than a third of its side: a dark picture is not bands.
  while (top < h / 3 && dark_line(picture, 0, top, 1, 0, w))
    ++top;
  while (bottom < h / 3 && dark_line(picture, 0, h - 1 - bottom, 1, 0, w))
    ++bottom;
  while (left < w / 3 && dark_line(picture, left, top, 0, 1, h - top - bottom))
    ++left;
  while (right < w / 3 && dark_line(picture, w - 1 - right, top, 0, 1, h - top - bottom))
    ++right;
  return {left, top, w - left - right, h - top - bottom};
}

PictureFraming frame_main_picture(std::uint32_t frame_width, std::uint32_t frame_height, const PictureRect& unbanded,
                                  std::uint32_t main_width, std::uint32_t main_height)
{
  const PictureRect frame = {0, 0, frame_width, frame_height};
  const PictureRect whole = {0, 0, main_width, main_height};
  // Shapes alike within shape_tolerance: the whole main picture fills the whole frame.
  if (shape_difference(frame_width, frame_height, main_width, main_height) <= shape_tolerance)
    return {framing_whole, frame, whole};
  // The main picture is wider than the frame, or taller: the long sides of
  // the fit, and of the crop, are the frame's and the picture's.
  const bool wider = std::uint64_t{main_width} * frame_height > std::uint64_t{main_height} * frame_width;
  PictureRect box = frame, crop = whole;
  std::uint32_t& box_side = wider ? box.height : box.width;
  std::uint32_t& box_start = wider ? box.top : box.left;
  box_side = wider ? scaled(frame_width, main_height, main_width) : scaled(frame_height, main_width, main_height);
  box_start = ((wider ? frame_height : frame_width) - box_side) / 2;
  // The letterbox is kept only when the old picture really is dark where its bands would lie. In
  // the example above, that means left and right bands at least 10 columns deep.
  if (bands_where_letterbox_has_them(margins_of(box, frame_width, frame_height),
                                     margins_of(unbanded, frame_width, frame_height)))
    return {framing_letterbox, box, whole};
  std::uint32_t& crop_side = wider ? crop.width : crop.height;
  std::uint32_t& crop_start = wider ? crop.left : crop.top;
  // Otherwise the frame shows a centred crop of the main picture. In the example above, the crop
  // is scaled(4000, 90, 160) = 2250 rows tall, starting at row 375.
  crop_side = wider ? scaled(main_height, frame_width, frame_height) : scaled(main_width, frame_height, frame_width);
  crop_start = ((wider ? main_width : main_height) - crop_side) / 2;
  return {framing_cropped, frame, crop};
}

void likeness_grid(const PictureRect& place, std::uint32_t& columns, std::uint32_t& rows)
{
  // A place narrower or shorter than likeness_cells gets one cell per pixel, so that no cell is
  // empty.
  columns = place.width < likeness_cells ? place.width : likeness_cells;
  rows = place.height < likeness_cells ? place.height : likeness_cells;
}

void average_cells(const RgbPixels& picture, const PictureRect& part, std::uint32_t columns, std::uint32_t rows,
                   unsigned char* cells)
{
  for (std::uint32_t row = 0; row < rows; ++row) {
    // Cell edges are floored proportional splits of the part; with rows no more than part.height,
    // every cell holds at least one row.
    const std::uint32_t y0 = part.top + static_cast<std::uint32_t>(std::uint64_t{row} * part.height / rows);
    const std::uint32_t y1 = part.top + static_cast<std::uint32_t>(std::uint64_t{row + 1} * part.height / rows);
    for (std::uint32_t column = 0; column < columns; ++column) {
      const std::uint32_t x0 = part.left + static_cast<std::uint32_t>(std::uint64_t{column} * part.width / columns);
      const std::uint32_t x1 = part.left + static_cast<std::uint32_t>(std::uint64_t{column + 1} * part.width / columns);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c)
            sum[c] += picture.rgb[(std::size_t{y} * picture.width + x) * 3 + c];
      const std::uint64_t count = std::uint64_t{y1 - y0} * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        cells[(std::size_t{row} * columns + column) * 3 + c] =
          static_cast<unsigned char>(count ? (sum[c] + count / 2) / count : 0);
    }
  }
}

Likeness compare_cells(const unsigned char* a, const unsigned char* b, std::size_t cell_count)
{
  // No cells: correlation 0 and the largest possible difference.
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
  // Population variances and covariance are taken from the running sums; a variance of 4 is a
  // standard deviation of 2 levels.
  const double variance_a = sum_aa / n - (sum_a / n) * (sum_a / n);
  const double variance_b = sum_bb / n - (sum_b / n) * (sum_b / n);
  const double covariance = sum_ab / n - (sum_a / n) * (sum_b / n);
  // A flat grid (a standard deviation under 2 levels) has no brightness to
  // follow: two flat grids are alike in it, and their colours decide.
  const bool flat_a = variance_a < 4.0, flat_b = variance_b < 4.0;
  // When one grid is flat and the other is not, the correlation is 0. When both are flat, it is 1,
  // leaving the mean difference to decide.
  const double correlation =
    flat_a || flat_b ? (flat_a && flat_b ? 1.0 : 0.0) : covariance / std::sqrt(variance_a * variance_b);
  // The mean difference is the absolute difference per channel per cell, on a 0 to 255 scale.
  return {correlation, difference / (3.0 * n)};
}

bool is_picture_of_main_picture(const Likeness& likeness)
{
  return likeness.correlation >= least_correlation && likeness.mean_difference <= largest_mean_difference;
}

PictureRect unbanded_frame(const OldPicture& old_picture)
{
  const RgbPixels& pixels = old_picture.pixels;
  const PictureRect measured = without_black_bands(pixels);
  auto to_full = [](std::uint32_t at, std::uint32_t full, std::uint32_t decoded) {
    return static_cast<std::uint32_t>((std::uint64_t{at} * full + decoded / 2) / decoded);
  };
  // Rounds to the nearest full-size pixel. For example, an old picture decoded at 80 wide but 160
  // wide at full size turns a left band of 5 into 10.
  const std::uint32_t left = to_full(measured.left, old_picture.width, pixels.width);
  const std::uint32_t top = to_full(measured.top, old_picture.height, pixels.height);
  const std::uint32_t right = to_full(measured.left + measured.width, old_picture.width, pixels.width);
  const std::uint32_t bottom = to_full(measured.top + measured.height, old_picture.height, pixels.height);
  return {left, top, right - left, bottom - top};
}

std::size_t main_sample_sums(std::uint32_t width, std::uint32_t height)
{
  // (width + 1) x (height + 1) entries of three channels, including the zero row and the zero
  // column.
  return (std::size_t{width} + 1) * (std::size_t{height} + 1) * 3;
}

void sum_main_sample(const RgbPixels& sample, std::uint32_t* sums)
{
  // Each entry is the entry above plus the running sum of this row up to it. Row 0 and column 0
  // stay zero, which is what mean_of's corner arithmetic relies on.
  const std::size_t stride = (std::size_t{sample.width} + 1) * 3;
  std::fill(sums, sums + stride, 0u);
  for (std::uint32_t y = 0; y < sample.height; ++y) {
    std::uint32_t* row = sums + (std::size_t{y} + 1) * stride;
    const std::uint32_t* above = row - stride;
    std::uint32_t across[3] = {0, 0, 0};
    row[0] = row[1] = row[2] = 0;
    for (std::uint32_t x = 0; x < sample.width; ++x)
      for (int c = 0; c < 3; ++c) {
        across[c] += sample.rgb[(std::size_t{y} * sample.width + x) * 3 + c];
        row[(std::size_t{x} + 1) * 3 + c] = above[(std::size_t{x} + 1) * 3 + c] + across[c];
      }
  }
}

Resemblance resemblance_in(const OldPicture& old_picture, const PictureRect& unbanded, const MainSample& sample,
                           std::uint32_t main_width, std::uint32_t main_height, int orientation)
{
  Resemblance resemblance = {};
  resemblance.orientation = orientation;
  std::uint32_t turned_width = 0, turned_height = 0;
  shown_size(orientation, main_width, main_height, turned_width, turned_height);
  resemblance.framing =
    frame_main_picture(old_picture.width, old_picture.height, unbanded, turned_width, turned_height);
  std::uint32_t columns = 0, rows = 0;
  likeness_grid(resemblance.framing.place, columns, rows);
  // Sized for the largest grid; likeness_grid may use fewer cells.
  unsigned char old_cells[likeness_cells * likeness_cells * 3];
  unsigned char main_cells[likeness_cells * likeness_cells * 3];
  // The place as the old picture was decoded: the same part of its frame.
  const RgbPixels& pixels = old_picture.pixels;
  const PictureRect& place = resemblance.framing.place;
  // Floors a full-size coordinate into the decoded pixels, which may be smaller than the old
  // picture's full size.
  auto to_decoded = [](std::uint32_t at, std::uint32_t decoded, std::uint32_t full) {
    return static_cast<std::uint32_t>(std::uint64_t{at} * decoded / full);
  };
  const std::uint32_t left = to_decoded(place.left, pixels.width, old_picture.width);
  const std::uint32_t top = to_decoded(place.top, pixels.height, old_picture.height);
  const std::uint32_t right = to_decoded(place.left + place.width, pixels.width, old_picture.width);
  const std::uint32_t bottom = to_decoded(place.top + place.height, pixels.height, old_picture.height);
  average_cells(pixels, {left, top, right - left, bottom - top}, columns, rows, old_cells);
  // The main picture's cells are taken from the framing's part, in the turned picture's full-size
  // coordinates.
  turned_cells(sample, orientation, resemblance.framing.part, turned_width, turned_height, columns, rows, main_cells);
  resemblance.likeness = compare_cells(old_cells, main_cells, std::size_t{columns} * rows);
  resemblance.alike = is_picture_of_main_picture(resemblance.likeness);
  return resemblance;
}

Resemblance best_resemblance(const OldPicture& old_picture, const MainSample& sample, std::uint32_t main_width,
                             std::uint32_t main_height)
{
  // The bands do not depend on orientation, so they are measured once for every orientation.
  const PictureRect unbanded = unbanded_frame(old_picture);
  Resemblance best = resemblance_in(old_picture, unbanded, sample, main_width, main_height, unturned);
  // An orientation replaces the best so far only when it is strictly better, so ties keep the
  // lower orientation number.
  for (int orientation = unturned + 1; orientation <= orientation_count; ++orientation) {
    const Resemblance turned = resemblance_in(old_picture, unbanded, sample, main_width, main_height, orientation);
    if (better(turned, best))
      best = turned;
  }
  return best;
}

bool plausible_preview(std::uint32_t width, std::uint32_t height, std::uint32_t main_width, std::uint32_t main_height)
{
  constexpr double factor_of_two = 0.6931471805599453;  // ln 2
  constexpr std::uint64_t vga_pixels = 640 * 480;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t main_pixels = std::uint64_t{main_width} * main_height;
  // Area at most the main picture's, or VGA's if that is larger.
  const bool sane_size = pixels <= (main_pixels > vga_pixels ? main_pixels : vga_pixels);
  // Within a factor of two in shape either way, against the main picture as it is or turned a
  // quarter. For example, 160x120 against 4000x3000 differs by 0.
  const bool about_its_shape = shape_difference(width, height, main_width, main_height) <= factor_of_two ||
    shape_difference(width, height, main_height, main_width) <= factor_of_two;
  return sane_size && about_its_shape;
}
