// The output's one sequential Huffman scan, written from the source's own
// bits wherever the splice kept an MCU: every untouched MCU's bits are
// copied from the source's scan (byte stuffing undone and done again, at
// whatever bit the output stands), a restart interval with no replaced MCU
// is copied byte for byte, and only the replaced MCUs, and an untouched one
// whose DC prediction the replaced ones changed, are coded, from the blocks
// the library hands over, with the source's tables. Where the source's bits
// cannot be followed (codes the reader finds irregular), every MCU from
// there on is coded: the output is then what the library would have coded.
// Leaves out when the copy applies (the splice decides) and everything
// around the scan (splice/source_coding.h writes the source's segments).
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/huffman_scan_reader.h"
#include "codec/jpeg_compat.h"
#include "codec/optimal_huffman_tables.h"

// One Huffman table made ready for coding: each symbol's code and its
// length, 0 for a symbol the table has no code for.
struct HuffmanEncoder {
  unsigned code[256];
  unsigned char length[256];
};

// Plain data in the splice's frame; its buffers come from the compressor's
// pool.
struct CopiedScan {
  std::FILE* source_file;  // read by position
  long long scan_offset;   // the source's first byte of entropy-coded data
  ChangedImcuMask replaced;

  HuffmanScanReader reader;
  HuffmanDecoder* dc_decoders;  // per slot, in the compressor's pool
  HuffmanDecoder* ac_decoders;
  HuffmanEncoder dc_encoders[NUM_HUFF_TBLS], ac_encoders[NUM_HUFF_TBLS];
  ScanBlock blocks[C_MAX_BLOCKS_IN_MCU];
  int block_column[C_MAX_BLOCKS_IN_MCU], block_row[C_MAX_BLOCKS_IN_MCU];  // within the component's MCU

  JDIMENSION mcu_column, mcu_row;  // of the MCU handed over next
  unsigned long long mcus_left;    // of an interval copied whole, still to be handed over
  unsigned mcus_to_restart;
  int next_restart;
  bool following;  // the source's bits are read in step with the MCUs handed over
  int output_dc[MAX_COMPS_IN_SCAN];
  std::uint64_t bits;  // bits not yet written, the last bit_count of them
  int bit_count;
  void (*source_start_pass)(j_compress_ptr, boolean);
};

// After write_with_source_coding, before jpeg_finish_compress, for an
// output of one sequential Huffman scan of every component coded with the
// source's tables, whose blocks are the source's but where the mask is set:
// takes over the scan's coding.
void copy_source_scan(j_compress_ptr output, CopiedScan* scan);
