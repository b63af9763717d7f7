// A compressor whose quantized blocks go to Kestrin's own code instead of
// being entropy-coded: colour conversion, downsampling, the DCT and the
// quantization stay the library's, and nothing is written to any file.
// Leaves out what the blocks are used for: the sink decides.
#pragma once

#include "codec/jpeg_compat.h"

// Receives every MCU of the compressor's single scan, in raster order, with
// the blocks in the library's MCU order: for each component of the scan, its
// MCU_height rows of MCU_width blocks. Dummy blocks past the picture's right
// and bottom edges come too, as an entropy coder would get them.
struct QuantizedMcuSink {
  void* context;
  // Called once, before the first MCU: the compressor's tables and
  // components are final. The compressor codes a band of a taller picture
  // whose row top_row is the band's first.
  void (*begin)(void* context, j_compress_ptr compressor, JDIMENSION top_row);
  void (*take_mcu)(void* context, j_compress_ptr compressor, JDIMENSION mcu_row, JDIMENSION mcu_column,
                   JBLOCKROW* blocks);
};

// Call before jpeg_start_compress: compressed data goes nowhere (the
// headers the library still writes are dropped).
void discard_compressed_data(j_compress_ptr cinfo);

// Call right after jpeg_start_compress, before the first scanline is
// written: the library has already checked its Huffman tables, and its
// entropy encoder is replaced by one that hands each MCU to sink. The sink
// must outlive the compression; begin runs here, with top_row.
void send_quantized_mcus_to(j_compress_ptr cinfo, const QuantizedMcuSink* sink, JDIMENSION top_row);
