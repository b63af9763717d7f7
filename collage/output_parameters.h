// Output parameters of the drop, and requantization: both images' blocks
// must share one quantization table per component in the output.
#pragma once

#include "collage/drop_plan.h"

// After jpeg_copy_critical_parameters and before jpeg_write_coefficients:
// fits the compressor's sampling and size to the plan, reconciles differing
// tables and drops the library's JFIF header from Exif files (a source whose
// first COM or APPn segment is an Exif APP1). Returns the arrays the
// compressor is to write (the source's, spliced later in place).
jvirt_barray_ptr* adjust_output_parameters(j_decompress_ptr source, j_compress_ptr compressor,
                                           jvirt_barray_ptr* source_arrays, DropPlan* plan, bool source_opens_with_exif);

// Where a component's source and drop tables differ, the compressor's table
// gets the greatest common divisor of each differing entry, and both
// images' coefficients of that component are rescaled to it, so every
// block keeps its exact dequantized values.
void reconcile_quant_tables(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                            DropPlan* plan);

// Requantizes one component's array from its own table to target, whose
// entries divide the own table's. The array is reached through cinfo's
// memory manager.
void rescale_coefficients(j_decompress_ptr cinfo, jpeg_component_info* component, jvirt_barray_ptr array,
                          const JQUANT_TBL* target);

// Clamps every block the compressor will write (arrays are reached through
// cinfo's memory manager) to what sequential Huffman coding of 8-bit data
// carries. A value outside that range comes only from a damaged source, and
// without the clamp the library would refuse to write it.
void clamp_to_codable_range(j_decompress_ptr cinfo, j_compress_ptr compressor, jvirt_barray_ptr* arrays);
