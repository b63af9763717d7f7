// Step: encode the retouched picture (a BMP or a PNG) into a JPEG that shares the source JPEG's
// size, components, sampling and quantization tables (all ones in
// quality-100 mode), tinted as the options ask.
#pragma once

#include <cstdio>

#include "codec/jpeg_compat.h"
#include "codec/map_grid.h"
#include "codec/progress.h"

// Encodes the whole iMCU rows that hold the MCUs the difference map marks
// (at least one), with plain Huffman tables: the drop the collage needs, and
// no more. *drop_top receives the picture row at which the encoded rows
// start. The retouched picture is refused as the comparison refuses it.
//
// What the user chose for the re-encoded rows.
struct EncodeOptions {
  int tint_mode;    // a TintMode
  bool quality100;  // every quantization entry 1
};

// Borrows the handles (the drop's is written from where it stands). Returns
// 1 on success, 0 on failure. text, the caller's buffer of
// step_error_text_size bytes, receives the reason of a failure, or after a
// success the library's first warning (empty when none).
int encode_retouched_bmp(std::FILE* retouched_bmp, std::FILE* drop_jpeg, std::FILE* source_jpeg,
                         const DifferenceMap& map, const EncodeOptions& options, const ProgressChannel& progress,
                         char* text, JDIMENSION* drop_top);
