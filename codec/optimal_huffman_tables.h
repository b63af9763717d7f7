// Optimal Huffman tables for a transcode, counted on two threads: the
// symbols of a sequential Huffman scan of whole-image coefficient arrays
// (restart markers and all), counted as the library's statistics pass
// counts them, and the tables made from the counts by the library's own
// routine. They are the tables optimize_coding makes for one scan with no
// restart marker, so the file is the same byte for byte, and the writing
// thread makes one pass over the blocks instead of two. The counts of any
// sequential scan also tell whether a table holds a code for each symbol.
// Leaves out progressive and arithmetic coding: those keep the library's
// own statistics pass.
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

// 257 entries a table, as the library's routine takes them (the last is its own).
struct SymbolCounts {
  long dc[NUM_HUFF_TBLS][257];
  long ac[NUM_HUFF_TBLS][257];
  bool out_of_range;  // a value sequential coding cannot carry
};

// One sequential Huffman scan: its components (indexes into comp_info) in
// coding order, the table slots each codes with, and its restart interval
// in MCUs (0: none).
struct CountedScan {
  int count;
  int component[MAX_COMPS_IN_SCAN];
  int dc_table[MAX_COMPS_IN_SCAN], ac_table[MAX_COMPS_IN_SCAN];
  unsigned restart_interval;
};

// The iMCUs whose blocks differ from those a table was made for: one byte
// an iMCU, row by row from the top-left, zero where nothing changed.
struct ChangedImcuMask {
  const unsigned char* changed;
  JDIMENSION columns;
};

// After jpeg_write_coefficients, once the arrays hold their final values:
// adds the symbols the scan codes, counted on two threads, to counts. With a
// mask (else null), only the symbols that may differ from those of a scan
// of the same blocks where the mask is clear are counted: the blocks of
// changed iMCUs, the block after each in coding order (whose DC difference
// changed with them), and the dummy blocks past the edges. What a table
// coded before it still codes elsewhere.
void count_scan_symbols(j_compress_ptr cinfo, jvirt_barray_ptr* arrays, const CountedScan& scan, SymbolCounts* counts,
                        const ChangedImcuMask* mask = nullptr);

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
