// Step: compare the decoded source with the retouched picture, one MCU cell
// at a time, and fill the difference map (codec/difference_map.h). A retouched
// picture that may be turned by the source's Exif orientation or not, its
// size alike both ways, is compared both ways, and the way that changes
// fewer cells is taken. Unless the exact rule is forced, each changed cell's
// features are measured as it is compared, and once the map is whole the
// rule chosen (steps/tolerant_comparison.h) keeps marked only the cells it
// takes for edits. A patch put at a place is compared as the picture it
// makes laid on the source, in the bands under it only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/difference_map.h"
#include "steps/retouched_picture.h"
#include "steps/tolerant_comparison.h"

// The comparison runs band by band on the source's rows as its decoder
// delivers them (top row first, three bytes a pixel in the order blue,
// green, red), with no temporary BMP between the two steps. The retouched
// picture is read through the one reader, in the same order. The caller
// keeps the handle and the map; the map's cells are allocated here.
struct BandComparison {
  RetouchedPicture retouched;  // the retouched picture, or a patch
  std::int32_t width;          // the decoded picture's size
  std::int32_t height;
  std::int32_t first_band;  // the bands compared: all, or those under a patch
  std::int32_t last_band;
  PatchCanvas* canvas;       // a patch's, laid out as its bands are compared; null for a whole picture
  PatchPlace patch_at;       // where the patch's top-left pixel goes
  unsigned char* patch_row;  // a row of the patch as read
  MapGrid grid;              // no rows for a picture without cells
  DifferenceMap* map;
  unsigned char* source_band;  // the memory: null until allocated
  unsigned char* retouched_band;
  unsigned char* turned_band;   // while the turn is undecided: the retouched band turned back,
  unsigned char* turned_cells;  // and the map it gives
  std::int32_t next_source_row;
  int retouched_orientation;  // the orientation the retouched picture was turned by (1: none), once known
  ComparisonRule rule;
  FeatureMeasure measure;
  McuFeatures* features;         // one a cell, unless the exact rule is forced
  McuFeatures* turned_features;  // while the turn is undecided: the features of the picture turned back
  float* rule_scratch;           // one float a cell, for the rule
  bool tolerant_rule_used;       // once the last band is compared
};

// A patch to compare instead of a whole picture: where it goes, the unit
// its rectangle is widened to, and the canvas to fill, the caller's.
struct PatchRequest {
  PatchPlace at;
  RegionUnit unit;
  PatchCanvas* canvas;
};

// Each returns null, or the failure's message. start_comparison reads the
// retouched picture's header and checks it against the decoded picture's
// size, as stored or turned by source_orientation (the source's Exif
// orientation); once the last band is compared, the rest of the file is
// read too, so that a damaged end fails as the rows would, and
// retouched_orientation and tolerant_rule_used are known. The source's
// coding is what the features are measured with. With a patch (else
// null), the retouched file is the patch, which must lie in the picture at
// its place; the canvas's rectangle is set, and the source's rows are
// given from first_source_row() down to the rectangle's bottom only.
const char* start_comparison(BandComparison& comparison, std::int32_t width, std::int32_t height, std::FILE* retouched,
                             int source_orientation, const MapGrid& grid, DifferenceMap* map, ComparisonRule rule,
                             const SourceCoding& coding, const PatchRequest* patch);
// The first row of the source the comparison takes: 0 but for a patch.
std::int32_t first_source_row(const BandComparison& comparison);
// Takes the next row of the source; compares each band once its rows are in.
const char* compare_source_row(BandComparison& comparison, const unsigned char* row);
void free_comparison(BandComparison& comparison);
