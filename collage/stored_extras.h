// The last part of the collage: the output JPEG is the merged picture with
// what the source stored around its own picture carried over. The bytes
// after the source's EOI follow the output's EOI; a multi-picture index is
// rewritten with the pictures' new offsets and sizes; and when the merge
// replaced any MCU, the stored pictures of the main picture (thumbnails and
// previews in any segment or after the picture, see stored_pictures.h) are
// made again from the merged picture, so that none shows what the retouch
// removed. Everything else is copied byte for byte, and a segment that
// cannot be read safely is copied as it is.
#pragma once

#include <cstdio>

// Borrows the handles and reads the source and the merged picture wherever
// it needs. The merged JPEG is the collage's, with the source's segments;
// the stored pictures are renewed only when mcus_replaced. Returns 1 on
// success, 0 on failure with the reason in text, the caller's buffer of
// step_error_text_size bytes (empty after a success).
int carry_stored_extras(std::FILE* source_jpeg, std::FILE* merged_jpeg, bool mcus_replaced, std::FILE* output_jpeg,
                        char* text);
