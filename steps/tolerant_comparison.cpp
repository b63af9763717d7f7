// The tolerant comparison's arithmetic: a cell of both pictures turned into
// the components the merge's encoder codes (RGB to YCbCr, the source's
// sampling, the forward DCT, no quantization), the three features taken
// from their difference and how sharp the source's luma and colour are
// there, and the rule and its switch over the whole map.
// Leaves out where the cells come from (steps/band_comparison.cpp).
#include "steps/tolerant_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int block_side = 8;
constexpr int largest_cell_side = 4 * block_side;  // sampling factors are at most 4
constexpr int largest_cell_pixels = largest_cell_side * largest_cell_side;
constexpr int pixel_bytes = 3;  // blue, green, red

// RGB to YCbCr with the JFIF weights in 16-bit fixed point, rounded as the
// JPEG library's encoder rounds (Cb and Cr a hair below a half, so that
// they never reach 256).
constexpr int fixed_shift = 16;
constexpr std::int32_t fixed_half = std::int32_t{1} << (fixed_shift - 1);
constexpr std::int32_t chroma_offset = std::int32_t{128} << fixed_shift;
constexpr std::int32_t fixed(double weight) { return std::int32_t(weight * (1 << fixed_shift) + 0.5); }

int luma_of(int r, int g, int b)
{
  return (fixed(0.299) * r + fixed(0.587) * g + fixed(0.114) * b + fixed_half) >> fixed_shift;
}

int blue_chroma_of(int r, int g, int b)
{
  return (-fixed(0.16874) * r - fixed(0.33126) * g + fixed(0.5) * b + chroma_offset + fixed_half - 1) >> fixed_shift;
}

int red_chroma_of(int r, int g, int b)
{
  return (fixed(0.5) * r - fixed(0.41869) * g - fixed(0.08131) * b + chroma_offset + fixed_half - 1) >> fixed_shift;
}

// A cell's change, retouched minus source, as planes of the cell's size:
// Y, Cb, Cr, and, for a source coded in RGB, red, green and blue too; and
// the source's values of the same, which a downsampled component needs to
// round its sums. Past the picture's edge the encoder repeats the edge
// pixels, but the change there is taken as none: repeated, the edge row's
// noise (of another decoder, of a save) would weigh in the coefficients as
// much as a whole block's, and it shows nothing the user can see. Most rows
// of a cell of a re-saved or re-decoded picture come back equal: only the
// others are converted, and the source's alone where a downsampled pixel
// takes in a changed row (zero elsewhere, where the change is zero too, but
// for the source's luma inside the picture, whose edges are measured).
struct CellChange {
  int ycc[3][largest_cell_pixels];
  int rgb[3][largest_cell_pixels];
  int source_ycc[3][largest_cell_pixels];
  int source_rgb[3][largest_cell_pixels];
};

// The byte of a row at column x of the cell, the edge pixel repeated past
// the picture's edge as the encoder repeats it.
std::size_t pixel_at(const CellPixels& cell, int x)
{
  return std::size_t(std::min(x, cell.valid_width - 1)) * pixel_bytes;
}

// A row's red, green and blue apart, so that the conversions vectorise.
struct RowChannels {
  int red[largest_cell_side], green[largest_cell_side], blue[largest_cell_side];
};

void split_row(const unsigned char* row, int width, RowChannels* channels)
{
  for (int x = 0; x < width; ++x) {
    channels->blue[x] = row[x * pixel_bytes];
    channels->green[x] = row[x * pixel_bytes + 1];
    channels->red[x] = row[x * pixel_bytes + 2];
  }
}

// Row y's Y, Cb and Cr of the source and, but for a source alone, their
// change; the edge pixel repeated past the picture's edge.
void convert_row(const CellPixels& cell, const unsigned char* source_row, const unsigned char* retouched_row, int y,
                 CellChange* change)
{
  const int from = y * cell.width, width = cell.valid_width;
  int* source_planes[3] = {change->source_ycc[0] + from, change->source_ycc[1] + from, change->source_ycc[2] + from};
  int* change_planes[3] = {change->ycc[0] + from, change->ycc[1] + from, change->ycc[2] + from};
  RowChannels before;
  split_row(source_row, width, &before);
  for (int x = 0; x < width; ++x) {
    source_planes[0][x] = luma_of(before.red[x], before.green[x], before.blue[x]);
    source_planes[1][x] = blue_chroma_of(before.red[x], before.green[x], before.blue[x]);
    source_planes[2][x] = red_chroma_of(before.red[x], before.green[x], before.blue[x]);
  }
  if (retouched_row) {
    RowChannels after;
    split_row(retouched_row, width, &after);
    for (int x = 0; x < width; ++x) {
      change_planes[0][x] = luma_of(after.red[x], after.green[x], after.blue[x]) - source_planes[0][x];
      change_planes[1][x] = blue_chroma_of(after.red[x], after.green[x], after.blue[x]) - source_planes[1][x];
      change_planes[2][x] = red_chroma_of(after.red[x], after.green[x], after.blue[x]) - source_planes[2][x];
    }
  }
  for (int c = 0; c < 3; ++c) {
    std::fill(source_planes[c] + width, source_planes[c] + cell.width, source_planes[c][width - 1]);
    if (retouched_row)
      std::fill(change_planes[c] + width, change_planes[c] + cell.width, 0);
  }
}

void copy_rgb_row(const CellPixels& cell, const unsigned char* source_row, const unsigned char* retouched_row, int y,
                  CellChange* change)
{
  const int from = y * cell.width;
  for (int x = 0; x < cell.width; ++x) {
    const std::size_t at = pixel_at(cell, x);
    const bool inside = x < cell.valid_width && y < cell.valid_height;
    for (int c = 0; c < 3; ++c) {
      change->source_rgb[c][from + x] = source_row[at + 2 - c];
      change->rgb[c][from + x] = inside ? retouched_row[at + 2 - c] - source_row[at + 2 - c] : 0;
    }
  }
}

void convert_source_luma(const CellPixels& cell, int y, CellChange* change)
{
  RowChannels channels;
  split_row(cell.source + std::size_t(y) * cell.row_bytes, cell.valid_width, &channels);
  int* luma = change->source_ycc[0] + y * cell.width;
  for (int x = 0; x < cell.valid_width; ++x)
    luma[x] = luma_of(channels.red[x], channels.green[x], channels.blue[x]);
}

// Marks in `needed` the rows whose source's values a downsampled pixel
// takes in with a changed row: the rows of every fy rows that hold one.
void mark_rows_needed(const SourceCoding& coding, int height, const bool* changed, bool* needed)
{
  for (int c = 0; c < coding.components; ++c) {
    const int fy = std::max(1, coding.max_v_factor / coding.component[c].v_factor);
    for (int top = 0; top < height; top += fy) {
      const int bottom = std::min(height, top + fy);
      if (std::any_of(changed + top, changed + bottom, [](bool b) { return b; }))
        std::fill(needed + top, needed + bottom, true);
    }
  }
}

void fill_change(const CellPixels& cell, const SourceCoding& coding, CellChange* change)
{
  bool changed[largest_cell_side];
  for (int y = 0; y < cell.height; ++y) {
    const std::size_t row_offset = std::size_t(std::min(y, cell.valid_height - 1)) * cell.row_bytes;
    const unsigned char* source_row = cell.source + row_offset;
    const unsigned char* retouched_row = cell.retouched + row_offset;
    changed[y] =
      y < cell.valid_height && std::memcmp(source_row, retouched_row, std::size_t(cell.valid_width) * pixel_bytes) != 0;
    if (changed[y]) {
      convert_row(cell, source_row, retouched_row, y, change);
    } else {
      for (int c = 0; c < 3; ++c)
        std::fill_n(change->ycc[c] + y * cell.width, cell.width, 0);
    }
    if (coding.rgb_components)
      copy_rgb_row(cell, source_row, retouched_row, y, change);
  }
  bool needed[largest_cell_side] = {};
  mark_rows_needed(coding, cell.height, changed, needed);
  for (int y = 0; y < cell.height; ++y) {
    if (changed[y])
      continue;
    if (needed[y]) {
      const std::size_t row_offset = std::size_t(std::min(y, cell.valid_height - 1)) * cell.row_bytes;
      convert_row(cell, cell.source + row_offset, nullptr, y, change);
    } else {
      for (int c = 0; c < 3; ++c)
        std::fill_n(change->source_ycc[c] + y * cell.width, cell.width, 0);
      if (y < cell.valid_height)
        convert_source_luma(cell, y, change);
    }
  }
}

// The largest step of a plane (rows of stride values) between two values
// side by side or one above the other, in its first columns and rows.
int largest_step(const int* plane, int stride, int columns, int rows)
{
  int largest = 0;
  for (int y = 0; y < rows; ++y) {
    const int* row = plane + y * stride;
    for (int x = 1; x < columns; ++x)
      largest = std::max(largest, std::abs(row[x] - row[x - 1]));
    if (y > 0)
      for (int x = 0; x < columns; ++x)
        largest = std::max(largest, std::abs(row[x] - row[x - stride]));
  }
  return largest;
}

// The largest step of the source's luma between two pixels side by side or
// one above the other in the cell: how hard its sharpest edge is.
float source_edge(const CellPixels& cell, const CellChange& change)
{
  return float(largest_step(change.source_ycc[0], cell.width, cell.valid_width, cell.valid_height));
}

float luma_change(const CellPixels& cell, const CellChange& change)
{
  int largest = 0;
  for (int y = 0; y < cell.valid_height; ++y)
    for (int x = 0; x < cell.valid_width; ++x)
      largest = std::max(largest, std::abs(change.ycc[0][y * cell.width + x]));
  return float(largest);
}

// The sum of a plane's 2x2 pixels from (x, y); a cell's sides are even.
int square_sum(const int* plane, int width, int x, int y)
{
  const int at = y * width + x;
  return plane[at] + plane[at + 1] + plane[at + width] + plane[at + width + 1];
}

float chroma_change(const CellPixels& cell, const CellChange& change)
{
  int largest = 0;
  for (int y = 0; y < cell.valid_height; y += 2)
    for (int x = 0; x < cell.valid_width; x += 2)
      for (int plane = 1; plane <= 2; ++plane)
        largest = std::max(largest, std::abs(square_sum(change.ycc[plane], cell.width, x, y)));
  return float(largest) / 4;
}

// Where a component's 8x8 block lies in the cell and how it is sampled.
struct BlockPlace {
  int component;
  bool rgb_components;
  int left, top;
  int fx, fy;
};

// The difference of a component's 8x8 block between both pictures, each
// downsampled by fx x fy pixels as the library's encoder does: the sums of
// fx x fy pixels, rounded with the bias given for their column, divided;
// the retouched picture's sum is the source's plus the change's. Inlined
// with the ratios cameras use as constants, whose loops then unroll: this
// runs for every block of every changed cell.
inline void downsampled_difference_with(const CellPixels& cell, const CellChange& change, const BlockPlace& place,
                                        const int bias[block_side], int difference[block_side * block_side])
{
  const int fx = place.fx, fy = place.fy, pixels = fx * fy;
  const int c = place.component;
  const int* changes = place.rgb_components ? change.rgb[c] : change.ycc[c];
  const int* sources = place.rgb_components ? change.source_rgb[c] : change.source_ycc[c];
  for (int v = 0; v < block_side; ++v)
    for (int u = 0; u < block_side; ++u) {
      int before = 0, changed = 0;
      for (int dy = 0; dy < fy; ++dy)
        for (int dx = 0; dx < fx; ++dx) {
          const int at = (place.top + v * fy + dy) * cell.width + place.left + u * fx + dx;
          if (pixels > 1)
            before += sources[at];
          changed += changes[at];
        }
      difference[v * block_side + u] =
        pixels == 1 ? changed : (before + changed + bias[u]) / pixels - (before + bias[u]) / pixels;
    }
}

// 2x1 and 2x2 round with the library's alternating bias (by the block's
// column in the whole picture); any other ratio rounds to nearest.
template <int FX, int FY>
void downsampled_difference(const CellPixels& cell, const CellChange& change, BlockPlace place, int picture_column,
                            int difference[block_side * block_side])
{
  constexpr int pixels = FX * FY;
  int bias[block_side];
  for (int u = 0; u < block_side; ++u) {
    const bool odd = (picture_column + u) % 2 != 0;
    bias[u] = pixels == 1 ? 0 : FX == 2 && FY == 1 ? (odd ? 1 : 0) : FX == 2 && FY == 2 ? (odd ? 2 : 1) : pixels / 2;
  }
  place.fx = FX;
  place.fy = FY;
  downsampled_difference_with(cell, change, place, bias, difference);
}

void downsampled_difference(const CellPixels& cell, const CellChange& change, const BlockPlace& place,
                            int picture_column, int difference[block_side * block_side])
{
  if (place.fx == 1 && place.fy == 1)
    return downsampled_difference<1, 1>(cell, change, place, picture_column, difference);
  if (place.fx == 2 && place.fy == 1)
    return downsampled_difference<2, 1>(cell, change, place, picture_column, difference);
  if (place.fx == 2 && place.fy == 2)
    return downsampled_difference<2, 2>(cell, change, place, picture_column, difference);
  int bias[block_side];
  std::fill(bias, bias + block_side, place.fx * place.fy / 2);
  downsampled_difference_with(cell, change, place, bias, difference);
}

// The largest change of a coefficient of one block, in steps of its table
// entry. The DCT is linear, so one transform of the difference gives the
// difference of the two transforms. Each sum adds its terms in the order of
// x, then of y, whatever the loops' order, so that its rounding stays the
// same; the terms of a row of zero difference are left out, which changes
// no sum (but the sign of a zero). The loops run along u, so that they
// vectorise.
float block_coefficient_change(const FeatureMeasure& measure, const int difference[block_side * block_side],
                               const unsigned short* table)
{
  double rows[block_side][block_side] = {};
  bool row_changed[block_side] = {};
  for (int y = 0; y < block_side; ++y) {
    const int* row = difference + y * block_side;
    row_changed[y] = std::any_of(row, row + block_side, [](int change) { return change != 0; });
    if (!row_changed[y])
      continue;
    for (int x = 0; x < block_side; ++x)
      for (int u = 0; u < block_side; ++u)
        rows[y][u] += measure.basis[x][u] * row[x];
  }
  // A coarse table's entries are weighed as 6 at least: below that step a
  // change is noise whatever the table.
  constexpr double smallest_step = 6;
  double largest = 0;
  for (int v = 0; v < block_side; ++v) {
    double sums[block_side] = {};
    for (int y = 0; y < block_side; ++y)
      if (row_changed[y])
        for (int u = 0; u < block_side; ++u)
          sums[u] += measure.basis[y][v] * rows[y][u];
    for (int u = 0; u < block_side; ++u) {
      const double step = std::max<double>(table[v * block_side + u], smallest_step);
      largest = std::max(largest, std::abs(sums[u]) / step);
    }
  }
  return float(largest);
}

// A component whose blocks are larger than the cell (the first component
// sampled less than another: 1x1,2x2,1x1) is left out: its blocks span
// several cells, and the other components and the luma still see the cell.
// The largest coefficient change over all of a cell's blocks and over its
// luma's blocks alone (all of them for a grey source or one coded in RGB).
struct CoefficientChanges {
  float all;
  float luma;
};

CoefficientChanges coefficient_changes(const FeatureMeasure& measure, const CellPixels& cell, const CellChange& change)
{
  const SourceCoding& coding = measure.coding;
  CoefficientChanges largest = {0, 0};
  for (int c = 0; c < coding.components; ++c) {
    const ComponentCoding& component = coding.component[c];
    const int fx = std::max(1, coding.max_h_factor / component.h_factor);
    const int fy = std::max(1, coding.max_v_factor / component.v_factor);
    const int block_width = block_side * fx, block_height = block_side * fy;
    if (block_width > cell.width || block_height > cell.height)
      continue;
    for (int top = 0; top + block_height <= cell.height; top += block_height)
      for (int left = 0; left + block_width <= cell.width; left += block_width) {
        const int column = (cell.x + left) / fx;
        int difference[block_side * block_side];
        const BlockPlace place = {c, coding.rgb_components, left, top, fx, fy};
        downsampled_difference(cell, change, place, column, difference);
        int differs = 0;
        for (int k = 0; k < block_side * block_side; ++k)
          differs |= difference[k];
        if (differs == 0)
          continue;
        const float block_change = block_coefficient_change(measure, difference, component.table);
        largest.all = std::max(largest.all, block_change);
        if (c == 0 || coding.rgb_components)
          largest.luma = std::max(largest.luma, block_change);
      }
  }
  return largest;
}

// The largest step of the source's Cb or Cr, averaged over 2x2 pixels,
// between two squares side by side or one above the other in the cell: how
// hard its sharpest colour edge is, as chroma_change sees colour.
float source_chroma_edge(const CellPixels& cell)
{
  constexpr int squares_side = largest_cell_side / 2;
  int sums[2][squares_side * squares_side];
  const int columns = cell.valid_width / 2, rows = cell.valid_height / 2;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      int blue = 0, red = 0;
      for (int dy = 0; dy < 2; ++dy) {
        const unsigned char* pixel =
          cell.source + std::size_t(2 * row + dy) * cell.row_bytes + std::size_t(2 * column) * pixel_bytes;
        for (int dx = 0; dx < 2; ++dx, pixel += pixel_bytes) {
          blue += blue_chroma_of(pixel[2], pixel[1], pixel[0]);
          red += red_chroma_of(pixel[2], pixel[1], pixel[0]);
        }
      }
      sums[0][row * squares_side + column] = blue;
      sums[1][row * squares_side + column] = red;
    }
  const int largest =
    std::max(largest_step(sums[0], squares_side, columns, rows), largest_step(sums[1], squares_side, columns, rows));
  return float(largest) / 4;
}

// The rule's numbers. A cell is strong when one of its features passes
// twice the picture's 90th percentile of it and a floor; weak when its luma
// or chroma passes twice the 75th percentile and a lower floor. The
// percentiles follow the picture's own noise (another decoder's, a
// re-save's); the floors hold where there is none.
constexpr double strong_percentile = 0.90;
constexpr double weak_percentile = 0.75;
constexpr float percentile_factor = 2;
// The percentiles are taken over the changed cells: the flat ones, which no
// decoder or save changes, would pull them down to where the noise of the
// textured ones passes twice them (a drawing re-saved changes its edges
// alone). Cells changed by 48 levels of luma or chroma or more are left
// out: they are edits whatever the noise (a save at q75 moves a cell by 30
// at most), and where an edit fills many of the changed cells it would
// otherwise set the percentiles to its own size. Unchanged cells count as
// changes of zero up to 30 % of all cells: where a save changed few cells
// (at the source's own quality), the lighter edits would still be many of
// the changed ones. The strong luma threshold alone follows all cells: a
// pixel moved alone shows in the luma alone, and after a save by little
// more than the noise's largest luma change.
constexpr float edit_for_sure = 48;                          // levels
constexpr std::size_t least_percentile_share_numerator = 3;  // 30 %
constexpr std::size_t least_percentile_share_denominator = 10;
// The switch takes cells for strong by the floors alone, a coefficient
// change of 2 steps. The rule's own floor is lower, though above what
// another IDCT's rounding makes (a block moved by one level: 8 / 6 = 1.33
// steps), so that a light edit of a picture otherwise little changed counts.
constexpr float strong_coefficient_floor = 2;  // quantization steps
constexpr float rule_coefficient_floor = 1.75;
constexpr float strong_luma_floor = 16;  // levels
constexpr float strong_chroma_floor = 12;
constexpr float weak_floor = 4;
// A light tint (6 levels of red) moves Cr by 3 levels: its soft edges count.
constexpr float weak_chroma_floor = 3;
// Another decoder or a save misses most where the source is sharpest: a
// hard edge rings, a colour edge (which mostly lies on one of luma) is
// upsampled another way. A cell is strong by its coefficient change only
// past a step for each 12 levels of the source's sharpest luma step in the
// cell, too (an edge of 120 levels allows 10 steps). A colour edge is
// sharper in a source coded at full resolution than a save that halves its
// colour keeps it: the chroma change is strong only past a level for each 2
// levels of the source's sharpest step of colour (averaged over 2x2 pixels,
// as chroma_change is) in the cell, and the change of Cb's and Cr's
// coefficients only past a step for each 4 levels of the step beyond 8 (an
// edge of 48 levels allows 24 levels and 10 steps): a soft colour edge, as
// inside a blur, allows no more than the floors. An edit there still shows
// in the luma.
constexpr float edge_levels_per_step = 12;
constexpr float soft_chroma_edge = 8;  // levels
constexpr float chroma_edge_levels_per_step = 4;
constexpr float chroma_edge_levels_per_chroma_level = 2;
// A weak cell is an edit's soft edge only this close to a strong one
// (in cells, either way and diagonally).
constexpr int edit_reach = 2;
// ... and an edit grows through the cells that stand out next to it this far.
constexpr int grow_reach = 2;
// Last, the cells right beside an edit (not diagonally) that pass the 75th
// percentile of a feature and a floor join it: an edit's border that
// covers a row or a column of a cell's pixels changes it little more than
// the noise does (a blur of grain, a tint), but lies beside the edit.
constexpr double border_percentile = 0.75;
constexpr float border_coefficient_floor = 1.5;  // quantization steps
constexpr float border_luma_floor = 4;           // levels
constexpr float border_chroma_floor = 3;
// An exact retouch changes the cells of its edits and no other, while
// another decoder or a re-save changes nearly every cell that is not flat,
// all over the picture and many of them faintly (by a few levels). So the
// picture is taken for a retouch of Kestrin's own decode, and the exact rule
// applies, when its changed cells lie near strong ones, at most 2 % of all
// cells elsewhere (an edit with its soft edges). Strong there is by the
// floors alone where at most half of the cells changed (an edit over a
// tenth of them or more raises the percentiles to its own size, and would
// leave no cell strong), and by the rule's own thresholds where more did (a
// coarse re-save passes the floors everywhere). Where at most half changed,
// the exact rule applies too when they lie in at most a quarter of the
// picture's regions (an edit in its place, however faint: a light tint), or
// when at most an eighth of the cells changed, at most half of them faintly
// (light touches all over, as dust spots taken out). Where most changed,
// the exact rule applies too when the changed cells' median coefficient
// change is several of the source's steps: another decoder or a re-save
// moves a coefficient by about a step, a deliberate change of the whole
// picture (negated, brightened) by many.
constexpr std::size_t exact_retouch_far_share_denominator = 50;  // 2 %
constexpr float faint_change = 3;
constexpr float deliberate_coefficient_change =
  4;  // steps of the source's table                                // levels, of luma and of chroma
constexpr JDIMENSION regions_per_side = 8;  // the picture's regions: 8 x 8 at most

struct Thresholds {
  float strong_coefficient, strong_luma, strong_chroma;
  float weak_luma, weak_chroma;
  float spread_coefficient, spread_luma, spread_chroma;  // out of the picture's noise
  float border_coefficient, border_luma, border_chroma;
  float steps_per_edge_level;  // zero for the floors alone
  float steps_per_chroma_edge_level;
  float chroma_levels_per_chroma_edge_level;
};

// The value at rank ceil(fraction * n) of n values sorted (nearest rank).
float percentile_of(float* values, std::size_t n, double fraction)
{
  if (n == 0)
    return 0;
  const std::size_t rank = std::size_t(std::ceil(fraction * double(n))) - 1;
  std::nth_element(values, values + rank, values + n);
  return values[rank];
}

float percentile_over_all(const DifferenceMap& map, const McuFeatures* features, float McuFeatures::*feature,
                          double fraction, float* scratch)
{
  const std::size_t count = cell_count(map.grid);
  for (std::size_t i = 0; i < count; ++i)
    scratch[i] = features[i].*feature;
  return percentile_of(scratch, count, fraction);
}

// Over the changed cells but sure edits, with zeros for unchanged cells up
// to the least share.
float percentile_over_changed(const DifferenceMap& map, const McuFeatures* features, float McuFeatures::*feature,
                              double fraction, float* scratch)
{
  const std::size_t count = cell_count(map.grid);
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (map.cells[i] && features[i].luma_change < edit_for_sure && features[i].chroma_change < edit_for_sure)
      scratch[n++] = features[i].*feature;
  const std::size_t least = count * least_percentile_share_numerator / least_percentile_share_denominator;
  for (; n < least; ++n)
    scratch[n] = 0;
  return percentile_of(scratch, n, fraction);
}

Thresholds floors_only()
{
  Thresholds t;
  t.strong_coefficient = t.spread_coefficient = strong_coefficient_floor;
  t.strong_luma = t.spread_luma = strong_luma_floor;
  t.strong_chroma = t.spread_chroma = strong_chroma_floor;
  t.weak_luma = weak_floor;
  t.weak_chroma = weak_chroma_floor;
  t.border_coefficient = border_coefficient_floor;
  t.border_luma = border_luma_floor;
  t.border_chroma = border_chroma_floor;
  t.steps_per_edge_level = 0;
  t.steps_per_chroma_edge_level = 0;
  t.chroma_levels_per_chroma_edge_level = 0;
  return t;
}

Thresholds thresholds_of(const DifferenceMap& map, const McuFeatures* features, float* scratch)
{
  // Each 90th percentile over the changed cells serves a strong threshold
  // (twice it) and a spread one (itself): taken once.
  const float coefficient_p90 =
    percentile_over_changed(map, features, &McuFeatures::coefficient_change, strong_percentile, scratch);
  const float luma_p90 = percentile_over_changed(map, features, &McuFeatures::luma_change, strong_percentile, scratch);
  const float chroma_p90 =
    percentile_over_changed(map, features, &McuFeatures::chroma_change, strong_percentile, scratch);
  const float luma_p75 = percentile_over_changed(map, features, &McuFeatures::luma_change, weak_percentile, scratch);
  const float chroma_p75 =
    percentile_over_changed(map, features, &McuFeatures::chroma_change, weak_percentile, scratch);
  const float all_luma_p90 = percentile_over_all(map, features, &McuFeatures::luma_change, strong_percentile, scratch);
  const float coefficient_p75 =
    percentile_over_changed(map, features, &McuFeatures::coefficient_change, border_percentile, scratch);
  Thresholds t;
  t.strong_coefficient = std::max(rule_coefficient_floor, percentile_factor * coefficient_p90);
  t.strong_luma = std::max(strong_luma_floor, percentile_factor * all_luma_p90);
  t.strong_chroma = std::max(strong_chroma_floor, percentile_factor * chroma_p90);
  t.weak_luma = std::max(weak_floor, percentile_factor * luma_p75);
  t.weak_chroma = std::max(weak_chroma_floor, percentile_factor * chroma_p75);
  t.spread_coefficient = std::max(rule_coefficient_floor, coefficient_p90);
  t.spread_luma = std::max(weak_floor, luma_p90);
  t.spread_chroma = std::max(weak_floor, chroma_p90);
  // The border's 75th percentiles are the weak ones' (both 0.75).
  t.border_coefficient = std::max(border_coefficient_floor, coefficient_p75);
  t.border_luma = std::max(border_luma_floor, luma_p75);
  t.border_chroma = std::max(border_chroma_floor, chroma_p75);
  t.steps_per_edge_level = 1 / edge_levels_per_step;
  t.steps_per_chroma_edge_level = 1 / chroma_edge_levels_per_step;
  t.chroma_levels_per_chroma_edge_level = 1 / chroma_edge_levels_per_chroma_level;
  return t;
}

// The colour blocks' change is known where it is the cell's largest (above
// the luma's): it is the cell's coefficient change then.
bool coefficients_strong(const McuFeatures& f, const Thresholds& t)
{
  const float threshold = std::max(t.strong_coefficient, t.steps_per_edge_level * f.source_edge);
  const float colour_threshold =
    std::max(threshold, t.steps_per_chroma_edge_level * (f.source_chroma_edge - soft_chroma_edge));
  const bool colour_largest = f.coefficient_change > f.luma_coefficient_change;
  return f.luma_coefficient_change > threshold || (colour_largest && f.coefficient_change > colour_threshold);
}

bool is_strong(const McuFeatures& f, const Thresholds& t)
{
  const float chroma_threshold =
    std::max(t.strong_chroma, t.chroma_levels_per_chroma_edge_level * f.source_chroma_edge);
  return coefficients_strong(f, t) || f.luma_change > t.strong_luma || f.chroma_change > chroma_threshold;
}

bool passes_border(const McuFeatures& f, const Thresholds& t)
{
  return f.coefficient_change > t.border_coefficient || f.luma_change > t.border_luma ||
    f.chroma_change > t.border_chroma;
}

bool stands_out(const McuFeatures& f, const Thresholds& t)
{
  return f.coefficient_change > t.spread_coefficient || f.luma_change > t.spread_luma ||
    f.chroma_change > t.spread_chroma;
}

bool is_weak(const McuFeatures& f, const Thresholds& t)
{
  return f.luma_change > t.weak_luma || f.chroma_change > t.weak_chroma;
}

// Marks in near (one byte a cell) every cell within reach of a strong one.
void mark_near_strong(const MapGrid& grid, const McuFeatures* features, const Thresholds& t, unsigned char* near)
{
  const int columns = int(grid.columns), rows = int(grid.rows);
  std::fill(near, near + cell_count(grid), 0);
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      if (!is_strong(features[std::size_t(row) * columns + column], t))
        continue;
      for (int r = std::max(0, row - edit_reach); r <= std::min(rows - 1, row + edit_reach); ++r)
        for (int c = std::max(0, column - edit_reach); c <= std::min(columns - 1, column + edit_reach); ++c)
          near[std::size_t(r) * columns + c] = 1;
    }
}

// Grows the edits (edited[i] set) through the cells next to them that stand
// out of the picture's noise, a cell a pass, for grow_reach passes: the
// inside of a wide soft edit (a blur, a clone of texture) has cells neither
// strong nor near a strong one, but each next to one taken.
void grow_edits(const MapGrid& grid, const McuFeatures* features, const Thresholds& t, unsigned char* edited)
{
  const int columns = int(grid.columns), rows = int(grid.rows);
  for (int pass = 1; pass <= grow_reach; ++pass)
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < columns; ++column) {
        const std::size_t at = std::size_t(row) * columns + column;
        if (edited[at] || !stands_out(features[at], t))
          continue;
        for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1) && !edited[at]; ++r)
          for (int c = std::max(0, column - 1); c <= std::min(columns - 1, column + 1); ++c)
            if (edited[std::size_t(r) * columns + c] != 0 && edited[std::size_t(r) * columns + c] <= pass) {
              edited[at] = static_cast<unsigned char>(pass + 1);
              break;
            }
      }
}

// Adds to the edits the changed cells beside them that pass the border
// thresholds, in one pass: a cell added is marked apart, and adds no other.
void add_borders(const DifferenceMap& map, const McuFeatures* features, const Thresholds& t, unsigned char* edited)
{
  constexpr unsigned char border = 255;
  const int columns = int(map.grid.columns), rows = int(map.grid.rows);
  const auto is_edit = [&](int row, int column) {
    const unsigned char mark = edited[std::size_t(row) * columns + column];
    return mark != 0 && mark != border;
  };
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      const std::size_t at = std::size_t(row) * columns + column;
      if (edited[at] || !map.cells[at] || !passes_border(features[at], t))
        continue;
      if ((row > 0 && is_edit(row - 1, column)) || (row + 1 < rows && is_edit(row + 1, column)) ||
          (column > 0 && is_edit(row, column - 1)) || (column + 1 < columns && is_edit(row, column + 1)))
        edited[at] = border;
    }
}

// The share of the picture's regions (about an eighth of it a side) that
// hold a changed cell, as a fraction: changed regions over all regions.
void changed_regions(const DifferenceMap& map, std::size_t& changed, std::size_t& all)
{
  const JDIMENSION region_columns = std::min(regions_per_side, map.grid.columns);
  const JDIMENSION region_rows = std::min(regions_per_side, map.grid.rows);
  bool seen[regions_per_side * regions_per_side] = {};
  for (JDIMENSION row = 0; row < map.grid.rows; ++row)
    for (JDIMENSION column = 0; column < map.grid.columns; ++column)
      if (map.cells[std::size_t(row) * map.grid.columns + column])
        seen[row * region_rows / map.grid.rows * region_columns + column * region_columns / map.grid.columns] = true;
  all = std::size_t(region_columns) * region_rows;
  changed = std::size_t(std::count(seen, seen + all, true));
}

std::size_t changed_cells(const DifferenceMap& map)
{
  return std::size_t(
    std::count_if(map.cells, map.cells + cell_count(map.grid), [](unsigned char c) { return c != 0; }));
}

// Whether at most 2 % of all cells changed far from every strong one.
bool changes_lie_near_strong_cells(const DifferenceMap& map, const unsigned char* near)
{
  const std::size_t count = cell_count(map.grid);
  std::size_t changed_far = 0;
  for (std::size_t i = 0; i < count; ++i)
    changed_far += map.cells[i] != 0 && !near[i];
  return changed_far * exact_retouch_far_share_denominator <= count;
}

// The median of the changed cells' coefficient change.
float median_coefficient_change(const DifferenceMap& map, const McuFeatures* features, float* scratch)
{
  std::size_t changed = 0;
  for (std::size_t i = 0; i < cell_count(map.grid); ++i)
    if (map.cells[i])
      scratch[changed++] = features[i].coefficient_change;
  std::nth_element(scratch, scratch + changed / 2, scratch + changed);
  return scratch[changed / 2];
}

// For a picture with at most half of its cells changed; near by the floors.
bool looks_like_exact_retouch(const DifferenceMap& map, const McuFeatures* features, const unsigned char* near,
                              std::size_t changed)
{
  const std::size_t count = cell_count(map.grid);
  if (changes_lie_near_strong_cells(map, near))
    return true;
  std::size_t regions_changed = 0, regions = 0;
  changed_regions(map, regions_changed, regions);
  if (regions_changed * 4 <= regions)
    return true;
  std::size_t faint = 0;
  for (std::size_t i = 0; i < count; ++i)
    faint += map.cells[i] != 0 && features[i].luma_change <= faint_change && features[i].chroma_change <= faint_change;
  return changed * 8 <= count && faint * 2 <= changed;
}

}  // namespace

void prepare_feature_measure(FeatureMeasure* measure, const SourceCoding& coding)
{
  measure->coding = coding;
  const double pi = std::acos(-1.0);
  for (int u = 0; u < block_side; ++u) {
    const double scale = u == 0 ? std::sqrt(1.0 / block_side) : std::sqrt(2.0 / block_side);
    for (int x = 0; x < block_side; ++x)
      measure->basis[x][u] = scale * std::cos((2 * x + 1) * u * pi / (2 * block_side));
  }
}

McuFeatures measure_cell(const FeatureMeasure& measure, const CellPixels& cell)
{
  CellChange change;
  fill_change(cell, measure.coding, &change);
  McuFeatures features;
  const CoefficientChanges coefficients = coefficient_changes(measure, cell, change);
  features.coefficient_change = coefficients.all;
  features.luma_coefficient_change = coefficients.luma;
  features.luma_change = luma_change(cell, change);
  // A grey source codes no colour: a change of colour alone never shows.
  features.chroma_change = measure.coding.components > 1 ? chroma_change(cell, change) : 0;
  features.source_edge = source_edge(cell, change);
  // The colour edge allows a colour change only past the floors, below which
  // it is no edit anyway: most cells need not measure it.
  const bool colour_past_floors = features.chroma_change > strong_chroma_floor ||
    (coefficients.all > coefficients.luma && coefficients.all > rule_coefficient_floor);
  features.source_chroma_edge = colour_past_floors ? source_chroma_edge(cell) : 0;
  return features;
}

bool apply_comparison_rule(DifferenceMap& map, const McuFeatures* features, float* scratch, ComparisonRule rule)
{
  const std::size_t count = cell_count(map.grid);
  if (rule == ComparisonRule::exact || count == 0 || !map.cells)
    return false;
  // The scratch holds a byte a cell, then the percentiles' values.
  unsigned char* near = reinterpret_cast<unsigned char*>(scratch);
  const std::size_t changed = changed_cells(map);
  const bool mostly_changed = changed * 2 > count;
  if (rule == ComparisonRule::automatic && !mostly_changed) {
    mark_near_strong(map.grid, features, floors_only(), near);
    if (looks_like_exact_retouch(map, features, near, changed))
      return false;
  }
  if (rule == ComparisonRule::automatic && mostly_changed &&
      median_coefficient_change(map, features, scratch) > deliberate_coefficient_change)
    return false;
  const Thresholds thresholds = thresholds_of(map, features, scratch);
  mark_near_strong(map.grid, features, thresholds, near);
  if (rule == ComparisonRule::automatic && mostly_changed && changes_lie_near_strong_cells(map, near))
    return false;
  // The percentiles are taken: the scratch's next bytes mark the edits.
  unsigned char* edited = near + count;
  for (std::size_t i = 0; i < count; ++i)
    edited[i] = map.cells[i] && (is_strong(features[i], thresholds) || (near[i] && is_weak(features[i], thresholds)));
  grow_edits(map.grid, features, thresholds, edited);
  add_borders(map, features, thresholds, edited);
  for (std::size_t i = 0; i < count; ++i)
    if (!edited[i])
      map.cells[i] = 0;
  return true;
}
