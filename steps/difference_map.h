// Step: compare the decoded source BMP with the retouched BMP, one MCU cell
// at a time, and write the difference map (one byte per cell, row-major from
// the top-left cell, the count of changed pixels saturated at 255).
#pragma once

#include <cstdio>

// Owns the three handles and closes them on every path. Returns 1 on
// success, 0 on failure with the reason in *error_text (CompareErrorText).
int build_difference_map(std::FILE* source_bmp, std::FILE* retouched_bmp, std::FILE* map_file, int mcu_width,
                         int mcu_height, char** error_text);
