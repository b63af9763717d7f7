// The drop road, the straightforward merge the product's one pass is held
// to (tests/merge_equivalence_test.cpp), for tests, fuzz targets and the
// benchmark: the retouched picture encoded into a JPEG of its own (the
// drop), then the drop's coefficients laid over the source's by the
// difference map, as jpegtran -drop lays a whole drop. The merge itself
// writes no drop: it lays the re-encode's quantized blocks straight into
// the source's coefficients (splice/splice_step.h).
#pragma once

#include <cstdio>

#include "codec/difference_map.h"
#include "codec/jpeg_compat.h"
#include "codec/progress.h"
#include "splice/output_parameters.h"
#include "steps/retouched_encoder.h"
#include "tests/support/drop_plan.h"

// Encodes the whole retouched picture (a BMP or a PNG) into drop_jpeg with
// the source's size, components, sampling, quantization tables (all ones
// with quality100) and selectors, tinted as the options ask, with plain
// Huffman tables. The picture is refused as the comparison refuses it. Borrows the handles (the drop's
// is written from where it stands). Returns 1 on success, 0 on failure.
// text, the caller's buffer of step_error_text_size bytes, receives the
// reason of a failure, or after a success the library's first warning
// (empty when none).
int encode_drop(std::FILE* retouched, std::FILE* drop_jpeg, std::FILE* source_jpeg, const EncodeOptions& options,
                char* text);

// Writes the merged picture from the source's coefficients, with the blocks
// of every iMCU the map marks taken from the drop, which lies at row
// drop_top of the source (0 for a drop of the whole picture). Borrows the
// handles: the source and the drop are read from their start, the merged
// picture written from where its handle stands. Returns as encode_drop does.
int collage_jpeg(std::FILE* source_jpeg, std::FILE* merged_jpeg, std::FILE* drop_jpeg, const DifferenceMap& map,
                 JDIMENSION drop_top, const ProgressChannel& progress, char* text);

// After jpeg_copy_critical_parameters and before jpeg_write_coefficients
// with the source's arrays: where a component's source and drop tables
// differ, the compressor's table gets their common divisors and both the
// source's and the drop's blocks are rescaled to it (clamps marks where
// that moved a source value, as in the merge).
void reconcile_drop_tables(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           const DropPlan* plan, ClampMarks& clamps);

// After jpeg_write_coefficients (with the source's arrays) and before
// jpeg_finish_compress: the blocks of every iMCU the map marks are taken
// from the drop; every other block keeps the source's. map_cells is the
// difference map's cells (splice/changed_imcus.h). All array access goes
// through the source decompressor's memory manager.
void splice_changed_blocks(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           const DropPlan* plan, const unsigned char* map_cells);
