// Output parameters of the drop, and requantization: both images' blocks
// must share one quantization table per component in the output.
#pragma once

#include "collage/drop_plan.h"

// After jpeg_copy_critical_parameters and before jpeg_write_coefficients
// with the source's arrays (spliced later in place): gives a lone component
// the 1x1 sampling of its one-block iMCUs, reconciles the two images'
// differing tables so that every block keeps its exact dequantized values,
// and drops the library's JFIF header from Exif files (a source whose first
// COM or APPn segment is an Exif APP1).
void adjust_output_parameters(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                              const DropPlan* plan, bool source_opens_with_exif);

// Clamps every block the compressor will write (arrays are reached through
// cinfo's memory manager) to what sequential Huffman coding of 8-bit data
// carries. A value outside that range comes only from a damaged source, and
// without the clamp the library would refuse to write it.
void clamp_to_codable_range(j_decompress_ptr cinfo, j_compress_ptr compressor, jvirt_barray_ptr* arrays);
