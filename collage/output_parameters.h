// Output parameters of the drop, and requantization: both images' blocks
// must share one quantization table per component in the output.
#pragma once

#include "collage/drop_plan.h"

// After jpeg_copy_critical_parameters and before jpeg_write_coefficients
// with the source's arrays (spliced later in place): gives a lone component
// the 1x1 sampling of its one-block iMCUs, reconciles the two images'
// differing tables so that every block keeps its exact dequantized values,
// and drops the library's JFIF header from Exif files (a source whose first
// COM or APPn segment is an Exif APP1). Without a plan (the changed blocks
// come later, from reconcile_component_table's callers) the tables are left.
void adjust_output_parameters(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                              const DropPlan* plan, bool source_opens_with_exif);

// Clamps every block the compressor will write (arrays are reached through
// cinfo's memory manager) to what sequential Huffman coding of 8-bit data
// carries. A value outside that range comes only from a damaged source, and
// without the clamp the library would refuse to write it.
void clamp_to_codable_range(j_decompress_ptr cinfo, j_compress_ptr compressor, jvirt_barray_ptr* arrays);

// The same reconciling for one component whose replacing blocks were
// quantized with drop_table, without a drop image: the compressor's table
// gets the divisors and the source's array is rescaled to it. drop_factor
// receives what rescale_block must apply to each replacing block (all 1,
// and false returned, when the tables agree or either is missing). After
// jpeg_copy_critical_parameters; every array access is within the arrays.
bool reconcile_component_table(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                               int ci, const JQUANT_TBL* drop_table, int drop_factor[DCTSIZE2]);

// Multiplies the entries whose factor is not 1, clamped to what the output
// can code.
void rescale_block(JCOEF* block, const int factor[DCTSIZE2]);
