// The JPEG library as Kestrin uses it.
//
// Kestrin links libjpeg-turbo with the 6.2 API, including the internal
// header for the entropy encoder a quantized-MCU sink stands in for. The names the code
// needs beyond that API are declared or defined here, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {
// The library's headers build on each other, in this order.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>  // jpeg_entropy_encoder, replaced by codec/quantized_mcu_sink
// clang-format on

// The library's maker of an optimal Huffman table from symbol counts (257
// of them, the last its own), which it exports but declares only in a header
// it does not install.
void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);
}

// A decompressor or compressor as the library's common part, which its
// memory manager and error routines take.
inline j_common_ptr common(j_decompress_ptr cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }
inline j_common_ptr common(j_compress_ptr cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }

// Release 9 lets a file choose its DCT block size; 6.2 always codes 8x8.
inline int block_size(j_decompress_ptr) { return DCTSIZE; }
inline int block_size(j_compress_ptr) { return DCTSIZE; }
