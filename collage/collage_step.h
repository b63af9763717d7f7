// Step: write the output JPEG from the source's DCT coefficients, taking the
// blocks of every MCU the difference map marks from the re-encoded JPEG.
#pragma once

#include <cstdio>

#include "codec/jpeg_compat.h"

// The drop image lies at row drop_top of the source (0 for a drop of the
// whole picture; the encode step may give only the rows that changed).
//
// Owns the four handles and closes each exactly once on every path. Returns
// 1 on success, 0 on failure. text, the caller's buffer of
// step_error_text_size bytes, receives the reason of a failure, or after a
// success the library's first warning (empty when none).
int collage_jpeg(std::FILE* source_jpeg, std::FILE* output_jpeg, std::FILE* temp_jpeg, std::FILE* map_file,
                 JDIMENSION drop_top, char* text);
