// Step: encode the retouched picture (a BMP or a PNG) with the source JPEG's
// size, components, sampling and quantization tables (all ones in
// quality-100 mode), tinted as the options ask, as quantized blocks handed
// to a sink, with no file at all. Leaves out where the blocks go: the sink
// decides.
#pragma once

#include <cstdio>

#include "codec/difference_map.h"
#include "codec/jpeg_compat.h"
#include "codec/progress.h"
#include "codec/quantized_mcu_sink.h"
#include "steps/retouched_picture.h"
#include "steps/tint.h"

// What the user chose for the re-encoded rows.
struct EncodeOptions {
  TintMode tint_mode;
  bool quality100;  // every quantization entry 1
};

// Encodes the whole iMCU rows that hold the MCUs the difference map marks
// (at least one): the quantized MCUs of those rows go to sink, whose begin
// learns the picture row they start at. The retouched picture is turned by
// retouched_orientation, as the comparison found it (1: as stored), and is
// turned back; it is refused as the comparison refuses it.
//
// Borrows the handles. Returns 1 on success, 0 on failure. text, the
// caller's buffer of step_error_text_size bytes, receives the reason of a
// failure, or after a success the library's first warning (empty when none).
// A failure of the sink's own goes through the compressor's error manager.
//
// For a patch, the rows come from its canvas (else null), which the
// comparison filled, and the retouched handle is not read.
int encode_changed_rows(std::FILE* retouched, std::FILE* source_jpeg, const DifferenceMap& map,
                        int retouched_orientation, const EncodeOptions& options, const QuantizedMcuSink& sink,
                        const ProgressChannel& progress, char* text, const PatchCanvas* canvas = nullptr);

// Gives a compressor set for RGB input the components, identifiers,
// sampling, quantization tables (all ones with quality100) and Huffman
// selectors of the source, whose decompressor has read its header. Errors go
// through the compressor's error manager.
void clone_source_parameters(j_compress_ptr compressor, j_decompress_ptr source, bool quality100);
