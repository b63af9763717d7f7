// Output parameters of the merged picture, and requantization: the source's
// blocks and the re-encoded ones must share one quantization table per
// component in the output.
#pragma once

#include "codec/jpeg_compat.h"

// After jpeg_copy_critical_parameters and before jpeg_write_coefficients
// with the source's arrays: gives a lone component the 1x1 sampling of its
// one-block iMCUs and drops the library's JFIF header from Exif files (a
// source whose first COM or APPn segment is an Exif APP1). The tables are
// reconciled later, by reconcile_component_table, once the re-encode's are
// known.
void adjust_output_parameters(j_decompress_ptr source, j_compress_ptr compressor, bool source_opens_with_exif);

// Clamps every block the compressor will write (arrays are reached through
// cinfo's memory manager) to what sequential Huffman coding of 8-bit data
// carries. A value outside that range comes only from a damaged source, and
// without the clamp the library would refuse to write it.
void clamp_to_codable_range(j_decompress_ptr cinfo, j_compress_ptr compressor, jvirt_barray_ptr* arrays);

// Reconciles the tables of one component whose replacing blocks were
// quantized with replacing_table, so that every block keeps its exact dequantized
// values: the compressor's table gets the greatest common divisor of each
// differing entry and the source's array is rescaled to it. replacing_factor
// receives what rescale_block must apply to each replacing block (all 1,
// and false returned, when the tables agree or either is missing). After
// jpeg_copy_critical_parameters; every array access is within the arrays.
bool reconcile_component_table(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                               int ci, const JQUANT_TBL* replacing_table, int replacing_factor[DCTSIZE2]);

// Multiplies the entries whose factor is not 1, clamped to what the output
// can code.
void rescale_block(JCOEF* block, const int factor[DCTSIZE2]);
