// Output parameters of the merged picture, and requantization: the source's
// blocks and the re-encoded ones must share one quantization table per
// component in the output. Also where the clamps moved the source's own
// values, iMCU by iMCU; counting them is the splice's.
#pragma once

#include "codec/difference_map.h"
#include "codec/jpeg_compat.h"

// What the clamps did to the source's own values: one byte per iMCU of the
// source (codec/difference_map.h), row by row from the top-left, zero where they
// moved nothing. A value moved by a step of its old table or more is
// clamped_damaged: no 8-bit picture gives one. A value moved by less, which
// a rescale pushed just past the range, is clamped_within_step. Blocks past
// the picture's edges, which are never written, are not marked.
enum ClampMark : unsigned char { clamped_damaged = 1, clamped_within_step = 2 };
struct ClampMarks {
  unsigned char* imcus;  // from the source's pool of the image
  JDIMENSION columns;
  JDIMENSION blocks_across[MAX_COMPONENTS];  // a component's blocks in one iMCU
  JDIMENSION blocks_down[MAX_COMPONENTS];
};
// Before the source's values are rescaled or clamped; allocates through the
// source's memory manager, whose errors are the caller's.
ClampMarks clamp_marks_of(j_decompress_ptr source);

// After jpeg_copy_critical_parameters and before jpeg_write_coefficients
// with the source's arrays: gives a lone component the 1x1 sampling of its
// one-block iMCUs and drops the library's JFIF header from Exif files (a
// source whose first COM or APPn segment is an Exif APP1). The tables are
// reconciled later, by reconcile_component_table, once the re-encode's are
// known.
void adjust_output_parameters(j_decompress_ptr source, j_compress_ptr compressor, bool source_opens_with_exif);

// Clamps every block the compressor will write (arrays are reached through
// cinfo's memory manager) to what sequential Huffman coding of 8-bit data
// carries, and marks the iMCUs of the blocks it moved clamped_damaged: a
// rescaled value was clamped already, so a value still outside that range
// is the source's own, with a step of one, and comes only from a damaged
// source. Without the clamp the library would refuse to write it.
void clamp_to_codable_range(j_decompress_ptr cinfo, j_compress_ptr compressor, jvirt_barray_ptr* arrays,
                            ClampMarks& marks);

// Reconciles the tables of one component whose replacing blocks were
// quantized with replacing_table, so that every block keeps its exact dequantized
// values: the compressor's table gets the greatest common divisor of each
// differing entry and the source's array is rescaled to it. replacing_factor
// receives what rescale_block must apply to each replacing block (all 1,
// and false returned, when the tables agree or either is missing). Where
// the rescale's clamp moves a value of the source, its iMCU is marked as
// ClampMark says. After jpeg_copy_critical_parameters; every array access
// is within the arrays.
bool reconcile_component_table(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                               int ci, const JQUANT_TBL* replacing_table, int replacing_factor[DCTSIZE2],
                               ClampMarks& marks);

// Multiplies the entries whose factor is not 1, clamped to what the output
// can code.
void rescale_block(JCOEF* block, const int factor[DCTSIZE2]);
