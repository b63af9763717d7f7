// Step: decode a JPEG into a 24-bit BMP, or a PNG of the same pixels, and
// report the MCU size; or decode a rectangle of it only, widened to whole
// MCUs, with the very pixels a whole decode gives there.
#pragma once

#include <cstdio>

#include "codec/picture_region.h"
#include "codec/progress.h"

enum DecodedFormat { decoded_bmp, decoded_png };

// Borrows both handles: the caller opens and closes them. Returns 1 on
// success, 0 on failure. text, the caller's buffer of step_error_text_size
// bytes, receives the reason of a failure, or after a success the library's
// first warning (empty when none).
//
// With a region, only that rectangle is written: on entry the rectangle
// asked for, which must lie in the picture, and after a success the one
// written, widened to whole units (codec/picture_region.h). Only its rows
// are made into pixels; the rows above are passed by as coefficients, and
// nothing below them is read.
int decode_jpeg_to_picture(std::FILE* jpeg_file, std::FILE* picture_file, const ProgressChannel& progress, char* text,
                           int* mcu_width, int* mcu_height, DecodedFormat format, PictureRect* region = nullptr);
