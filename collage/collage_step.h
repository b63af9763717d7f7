// Step: write the output JPEG from the source's DCT coefficients, taking the
// blocks of every MCU the difference map marks from a re-encoding: a JPEG
// file of it (the drop image), or, in a merge, its quantized blocks as the
// re-encode makes them.
#pragma once

#include <cstdio>

#include "codec/jpeg_compat.h"
#include "codec/quantized_mcu_sink.h"

// The drop image lies at row drop_top of the source (0 for a drop of the
// whole picture; the encode step may give only the rows that changed).
//
// Owns the four handles and closes each exactly once on every path. Returns
// 1 on success, 0 on failure. text, the caller's buffer of
// step_error_text_size bytes, receives the reason of a failure, or after a
// success the library's first warning (empty when none).
int collage_jpeg(std::FILE* source_jpeg, std::FILE* output_jpeg, std::FILE* temp_jpeg, std::FILE* map_file,
                 JDIMENSION drop_top, char* text);

// The merge's collage, with no drop image: once the source's coefficients
// are read, encode re-encodes the changed rows and hands their quantized
// MCUs to the sink it is given, which lays the blocks of every MCU the map
// marks into the source's coefficients.
struct RowReencoder {
  void* context;
  // Returns 1 on success, 0 on failure; its text is the caller's own.
  int (*encode)(void* context, const QuantizedMcuSink& sink);
};

// Owns the three handles as collage_jpeg does; the re-encode owns its own.
// On a failure *reencode_failed tells one of the re-encode (text is then
// empty) from the collage's own.
int collage_reencoded_rows(std::FILE* source_jpeg, std::FILE* output_jpeg, std::FILE* map_file,
                           const RowReencoder& reencoder, char* text, bool* reencode_failed);
