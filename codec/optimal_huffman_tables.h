// Optimal Huffman tables for a transcode, counted on two threads: the
// symbols of one sequential Huffman scan of whole-image coefficient arrays,
// counted as the library's statistics pass counts them, and the tables made
// from the counts by the library's own routine. They are the tables
// optimize_coding makes, so the file is the same byte for byte, and the
// writing thread makes one pass over the blocks instead of two. Leaves out
// progressive and arithmetic coding and restart markers: those keep the
// library's own statistics pass.
#pragma once

#include "codec/jpeg_compat.h"

// What sequential Huffman coding of 8-bit data carries: a DC difference of
// at most 11 bits, an AC value of at most 10. DC values from -1024 to 1023
// keep every difference within 11 bits.
constexpr int largest_dc_difference_bits = 11;
constexpr int largest_ac_bits = 10;
constexpr int largest_ac = (1 << largest_ac_bits) - 1;
constexpr int smallest_dc = -(1 << (largest_dc_difference_bits - 1));
constexpr int largest_dc = (1 << (largest_dc_difference_bits - 1)) - 1;

// Whether a compressor whose parameters are set will write one sequential
// Huffman scan of all its components with no restart marker, the scan these
// tables are for. Ask before jpeg_write_coefficients, and write with
// optimize_coding off when it is true.
bool writes_one_sequential_huffman_scan(j_compress_ptr cinfo);

// After jpeg_write_coefficients, once the arrays hold their final values and
// before jpeg_finish_compress: makes the scan's tables. A value that
// sequential coding cannot carry fails the call with the library's own
// error, as its statistics pass would.
void make_optimal_huffman_tables(j_compress_ptr cinfo, jvirt_barray_ptr* arrays);
