// The tolerant comparison: how far each MCU cell of the retouched picture is
// from the decoded source as the merge's encoder would code it (three
// features a cell, and how sharp the source is there), and the rule that tells an edit from the noise of
// another decoder or of a JPEG re-save by the picture's own percentiles of
// those features, with the switch that keeps the exact rule (any changed
// pixel marks its cell) for a retouch of Kestrin's own decode. Pure
// computation on pixels and numbers: leaves out reading the pictures and
// the source (steps/band_comparison.h gathers the cells and feeds them here).
#pragma once

#include <cstddef>

#include "codec/difference_map.h"

// Which rule marks the cells: the exact one, the tolerant one, or the one
// the switch picks for the picture.
enum class ComparisonRule { automatic, exact, tolerant };

// What decodes to RGB has one component (grey) or three.
constexpr int coded_components_max = 3;
constexpr int coefficients_per_block = 64;

// The source's components as its encoder codes them: the sampling factors,
// and the quantization table of each, in natural order.
struct ComponentCoding {
  int h_factor;
  int v_factor;
  unsigned short table[coefficients_per_block];
};

struct SourceCoding {
  bool rgb_components;  // coded as red, green and blue, with no YCbCr conversion
  int components;       // 1 or 3
  int max_h_factor;
  int max_v_factor;
  ComponentCoding component[coded_components_max];
};

// What the features are measured with: the source's coding and the DCT's
// basis, made once a comparison.
struct FeatureMeasure {
  SourceCoding coding;
  double basis[8][8];  // basis[x][u]: the orthonormal DCT-II's cosines
};

void prepare_feature_measure(FeatureMeasure* measure, const SourceCoding& coding);

// One cell's features, all zero for a cell whose pixels are equal:
// coefficient_change, the largest change of a DCT coefficient over the
// cell's blocks, each in its quantization step (at least 6); luma_change,
// the largest change of a pixel's luma; chroma_change, the largest change of
// Cb or Cr averaged over 2x2 pixels; of the source alone, source_edge, the
// largest step of its luma between neighbouring pixels of the cell;
// luma_coefficient_change, the coefficient change over the luma's blocks
// alone (all blocks of a grey source or one coded in RGB); and of the source
// alone, source_chroma_edge, the largest step of its Cb or Cr averaged over
// 2x2 pixels between neighbouring squares of the cell, measured only where
// the cell's colour changed by more than the floors that would make it an
// edit (zero elsewhere).
struct McuFeatures {
  float coefficient_change;
  float luma_change;
  float chroma_change;
  float source_edge;
  float luma_coefficient_change;
  float source_chroma_edge;
};

// One cell of both pictures, three bytes a pixel (blue, green, red): its
// top-left pixel in each band, the bands' row length in bytes, and the
// cell's size, of which valid_width x valid_height lie in the picture; x is
// the cell's left edge in the picture.
struct CellPixels {
  const unsigned char* source;
  const unsigned char* retouched;
  std::size_t row_bytes;
  int width, height;
  int valid_width, valid_height;
  int x;
};

McuFeatures measure_cell(const FeatureMeasure& measure, const CellPixels& cell);

// Applies the rule to a filled map, whose marked cells have their features
// in `features` (one a cell, in the map's order); `scratch` holds one float a
// cell. The tolerant rule keeps marked only the cells it takes for edits.
// Returns whether the tolerant rule was applied (forced, or chosen by the
// switch); with the exact rule the map is left as it is.
bool apply_comparison_rule(DifferenceMap& map, const McuFeatures* features, float* scratch, ComparisonRule rule);
