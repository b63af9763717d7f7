// Step: decode a JPEG into a 24-bit BMP, or a PNG of the same pixels, and
// report the MCU size.
#pragma once

#include <cstdio>

#include "codec/progress.h"

enum DecodedFormat { decoded_bmp, decoded_png };

// Borrows both handles: the caller opens and closes them. Returns 1 on
// success, 0 on failure. text, the caller's buffer of step_error_text_size
// bytes, receives the reason of a failure, or after a success the library's
// first warning (empty when none).
int decode_jpeg_to_picture(std::FILE* jpeg_file, std::FILE* picture_file, const ProgressChannel& progress, char* text,
                           int* mcu_width, int* mcu_height, DecodedFormat format);
