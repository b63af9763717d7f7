// Step: encode the retouched BMP into a JPEG that shares the source JPEG's
// size, components, sampling and quantization tables (all ones in
// quality-100 mode), tinted as the request asks.
#pragma once

#include <cstdio>

// Owns the three handles and closes them on every path. Returns 1 on
// success, 0 on failure with the reason in *error_text (StepErrorText).
int encode_retouched_bmp(std::FILE* retouched_bmp, std::FILE* temp_jpeg, std::FILE* source_jpeg, char** error_text);
