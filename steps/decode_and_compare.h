// Steps 1 and 2 of a merge in one pass: the source decoded row by row, each
// band compared with the retouched picture (a BMP or a PNG, through the one
// reader) as soon as its rows are in, and the difference map filled, with
// no temporary BMP between the two. What each
// step reports stays apart, in the order of two separate steps: a failure of
// the decode comes first, whatever the comparison met; the comparison's only
// once the whole source has decoded. The exception is what the headers
// alone show: a retouched picture that cannot be opened, cannot be read or
// differs in size is refused as soon as the source's header is read and
// found to fit in memory, before any decoding. The retouched picture may be
// turned by the source's Exif orientation, which is read here: the
// comparison finds whether it is (steps/band_comparison.h). The rule the
// comparison marks cells by is the caller's choice (steps/tolerant_comparison.h).
// A patch put at a place is compared instead of a whole retouched picture:
// the source is then read whole, and only the rows under the patch's
// rectangle are made into pixels.
#pragma once

#include <cstdio>

#include "codec/difference_map.h"
#include "codec/kept_source.h"
#include "codec/picture_region.h"
#include "codec/progress.h"
#include "steps/retouched_picture.h"
#include "steps/tolerant_comparison.h"

enum DecodeAndCompareResult { both_steps_done, decode_step_failed, compare_step_failed };

// What the comparison found besides the map: the orientation the retouched
// picture was turned by (1: as stored), for the encode to turn it back, and
// whether the tolerant rule marked the cells, for the result to say so.
struct ComparisonFindings {
  int retouched_orientation;
  bool tolerant_rule_used;
};

// Borrows the handles; the retouched picture's may be null (it could not be
// opened: the comparison's "File open error"). The map is the caller's: its
// grid is set once the source's header is read, its cells once the
// comparison starts, and the caller frees them whatever the result. The
// texts are the caller's buffers, of step_error_text_size bytes each. On decode_step_failed decode_text holds the
// reason, on compare_step_failed compare_text; otherwise decode_text holds the
// decode's first warning, if any (it is empty when none), and *findings
// what the comparison found. With a patch (else null), the retouched
// handle is the patch's, and the canvas, the caller's to free whatever the
// result, holds the retouched picture under it for the encoder.
//
// The source is read whole into its coefficient arrays and the pixels
// compared are made from them (for a source of one scan, row by row on a
// second thread while the comparison runs); on both_steps_done the decompressor stays in kept,
// with the arrays, for the caller to release. On any failure nothing is kept.
// When the caller copies the source's scan where it can (scan_copy_wanted)
// and the source is a scan it can follow (codec/kept_source.h), there are
// no arrays: the source is decoded as it streams in, and kept holds its
// decompressor, its scan read, with arrays null.
DecodeAndCompareResult decode_and_compare(std::FILE* source_jpeg, std::FILE* retouched, DifferenceMap* map,
                                          ComparisonRule rule, const ProgressChannel& progress, char* decode_text,
                                          char* compare_text, KeptSource* kept, ComparisonFindings* findings,
                                          const PatchPlace* patch_at = nullptr, PatchCanvas* canvas = nullptr,
                                          bool scan_copy_wanted = false);
