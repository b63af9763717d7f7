// Step: write the output JPEG from the source's DCT coefficients, taking the
// blocks of every MCU the difference map marks from the re-encoded JPEG.
#pragma once

#include <cstdio>

// Owns the four handles and closes each exactly once on every path. Returns
// 1 on success, 0 on failure with the reason in *error_text (StepErrorText).
int collage_jpeg(std::FILE* source_jpeg, std::FILE* output_jpeg, std::FILE* temp_jpeg, std::FILE* map_file,
                 char** error_text);
