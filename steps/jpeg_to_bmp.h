// Step: decode a JPEG into a 24-bit BMP and report the MCU size.
#pragma once

#include <cstdio>

// Owns both handles and closes them on every path. Returns 1 on success,
// 0 on failure with the reason in *error_text.
int decode_jpeg_to_bmp(std::FILE* jpeg_file, std::FILE* bmp_file, char** error_text, int* mcu_width, int* mcu_height);
