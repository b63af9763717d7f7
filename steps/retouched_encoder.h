// Step: encode the retouched BMP into a JPEG that shares the source JPEG's
// size, components, sampling and quantization tables (all ones in
// quality-100 mode), tinted as the request asks.
#pragma once

#include <cstdio>

#include "jobs/jpeg_compat.h"

// Encodes the whole iMCU rows that hold the MCUs the difference map marks
// (at least one), with plain Huffman tables: the drop the collage needs, and
// no more. *drop_top receives the picture row at which the encoded rows
// start. The retouched BMP is refused as the comparison refuses it.
//
// Owns the handles and closes them on every path. Returns 1 on success, 0 on
// failure with the reason in *error_text (StepErrorText).
int encode_retouched_bmp(std::FILE* retouched_bmp, std::FILE* temp_jpeg, std::FILE* source_jpeg, std::FILE* map_file,
                         char** error_text, JDIMENSION* drop_top);
