// Step: encode the retouched picture (a BMP or a PNG) with the source JPEG's
// size, components, sampling and quantization tables (all ones in
// quality-100 mode), tinted as the options ask: into a JPEG (the drop), or,
// in a merge, as quantized blocks handed to a sink, with no file at all.
#pragma once

#include <cstdio>

#include "codec/jpeg_compat.h"
#include "codec/map_grid.h"
#include "codec/progress.h"
#include "codec/quantized_mcu_sink.h"

// Encodes the whole iMCU rows that hold the MCUs the difference map marks
// (at least one), with plain Huffman tables: the drop the collage needs, and
// no more. *drop_top receives the picture row at which the encoded rows
// start. The retouched picture is refused as the comparison refuses it.
//
// What the user chose for the re-encoded rows.
struct EncodeOptions {
  int tint_mode;    // a TintMode
  bool quality100;  // every quantization entry 1
};

// Borrows the handles (the drop's is written from where it stands). Returns
// 1 on success, 0 on failure. text, the caller's buffer of
// step_error_text_size bytes, receives the reason of a failure, or after a
// success the library's first warning (empty when none).
int encode_retouched_bmp(std::FILE* retouched_bmp, std::FILE* drop_jpeg, std::FILE* source_jpeg,
                         const DifferenceMap& map, const EncodeOptions& options, const ProgressChannel& progress,
                         char* text, JDIMENSION* drop_top);

// The same encode with nothing written: the quantized MCUs of the changed
// rows go to sink, whose begin learns the picture row they start at.
// Borrows the handles and returns as encode_retouched_bmp does. A failure
// of the sink's own goes through the compressor's error manager.
int encode_changed_rows(std::FILE* retouched_bmp, std::FILE* source_jpeg, const DifferenceMap& map,
                        const EncodeOptions& options, const QuantizedMcuSink& sink, const ProgressChannel& progress,
                        char* text);
