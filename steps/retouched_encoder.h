// Step: encode the retouched BMP with the source JPEG's size, components,
// sampling and quantization tables (all ones in quality-100 mode), tinted as
// the options ask: into a JPEG file, or, for a merge, as quantized blocks
// handed to a sink with no file at all.
#pragma once

#include <cstdio>

#include "codec/jpeg_compat.h"
#include "codec/quantized_mcu_sink.h"

// Encodes the whole iMCU rows that hold the MCUs the difference map marks
// (at least one), with plain Huffman tables: the drop the collage needs, and
// no more. *drop_top receives the picture row at which the encoded rows
// start. The retouched BMP is refused as the comparison refuses it.
//
// What the user chose for the re-encoded rows.
struct EncodeOptions {
  int tint_mode;    // a TintMode
  bool quality100;  // every quantization entry 1
};

// Owns the handles and closes them on every path. Returns 1 on success, 0 on
// failure. text, the caller's buffer of step_error_text_size bytes, receives
// the reason of a failure, or after a success the library's first warning
// (empty when none).
int encode_retouched_bmp(std::FILE* retouched_bmp, std::FILE* temp_jpeg, std::FILE* source_jpeg, std::FILE* map_file,
                         const EncodeOptions& options, char* text, JDIMENSION* drop_top);

// The same encode with nothing written: the quantized MCUs of the changed
// rows go to sink, whose begin learns the picture row they start at. Owns
// the three handles; returns and fills text as encode_retouched_bmp does.
// A failure of the sink's own goes through the compressor's error manager.
int encode_changed_rows(std::FILE* retouched_bmp, std::FILE* source_jpeg, std::FILE* map_file,
                        const EncodeOptions& options, const QuantizedMcuSink& sink, char* text);
