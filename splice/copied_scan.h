// The output's one sequential Huffman scan, written from the source's own
// bits wherever the splice kept an MCU: every untouched MCU's bits are
// copied from the source's scan (byte stuffing undone and done again, at
// whatever bit the output stands), a restart interval with no replaced MCU
// is copied byte for byte, and only the replaced MCUs, and an untouched one
// whose DC prediction the replaced ones changed, are coded, with the
// source's tables. Where the source's bits cannot be followed (codes the
// reader finds irregular), every MCU from there on is coded from the blocks
// given: the output is then what the library would have coded.
//
// Two ways in: inside the library's compressor, which hands over every
// MCU's blocks from the whole coefficient arrays; or straight to a file,
// given only the replaced MCUs' blocks, the untouched MCUs that must be
// coded being read whole from the source. Leaves out when the copy applies
// (the splice decides) and the segments around the scan
// (splice/source_coding.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec/block_symbols.h"
#include "codec/huffman_scan_reader.h"
#include "codec/jpeg_compat.h"
#include "codec/optimal_huffman_tables.h"
#include "codec/scan_row_starts.h"

// The scan's MCUs as the library lays them out: for each component of the
// scan, its MCU_height rows of MCU_width blocks.
struct CopiedScanLayout {
  int blocks;                                                 // in an MCU
  int component[C_MAX_BLOCKS_IN_MCU];                         // each block's component, by its place in the scan
  int column[C_MAX_BLOCKS_IN_MCU], row[C_MAX_BLOCKS_IN_MCU];  // within its component's part of the MCU
  int components;
  int mcu_width[MAX_COMPS_IN_SCAN], mcu_height[MAX_COMPS_IN_SCAN];
  JDIMENSION width_in_blocks[MAX_COMPS_IN_SCAN], height_in_blocks[MAX_COMPS_IN_SCAN];
  int dc_table[MAX_COMPS_IN_SCAN], ac_table[MAX_COMPS_IN_SCAN];
  JDIMENSION mcus_per_row, mcu_rows;
  unsigned restart_interval;
};

// Plain data in the splice's frame; its larger buffers come from a codec
// object's pool.
struct CopiedScan {
  std::FILE* source_file;  // read by position
  long long scan_offset;   // the source's first byte of entropy-coded data
  ChangedImcuMask replaced;
  // Found: an untouched MCU had to be coded and the source's bits could not
  // give its blocks, or a table lacked a code: the scan must be coded from
  // the whole coefficients instead.
  bool needs_coefficients;
  bool row_starts_wrong;  // found: the row starts given were not the source's (then so is needs_coefficients)

  j_common_ptr errors;  // the codec object failures go through, set by each way in
  CopiedScanLayout layout;
  HuffmanScanReader reader;
  HuffmanDecoder* dc_decoders;  // per slot, in a pool
  HuffmanDecoder* ac_decoders;
  HuffmanEncoder* dc_encoders;
  HuffmanEncoder* ac_encoders;
  ScanBlock blocks[C_MAX_BLOCKS_IN_MCU];
  JBLOCK decoded[C_MAX_BLOCKS_IN_MCU];  // an untouched MCU read whole, to be coded
  JBLOCKROW decoded_rows[C_MAX_BLOCKS_IN_MCU];

  const ScanRowStarts* row_starts;  // learnt while the source was decoded, else null
  long last_untouched;              // with them: the row's last column not replaced, -1 when none
  bool reader_behind;               // with them: the reader stopped before the row's last MCUs, all replaced
  JDIMENSION mcu_column, mcu_row;   // of the next MCU
  unsigned long long mcus_left;     // of an interval copied whole
  unsigned mcus_to_restart;
  int next_restart;
  bool following;  // the source's bits are read in step with the MCUs
  int output_dc[MAX_COMPS_IN_SCAN];
  std::uint64_t bits;  // bits not yet written, the last bit_count of them
  int bit_count;
  JOCTET out[8192];  // bytes not yet written
  std::size_t out_size;
  std::FILE* out_file;  // written straight to a file; else to the compressor's destination
  j_compress_ptr out_compressor;
  void (*source_start_pass)(j_compress_ptr, boolean);
};

// After write_with_source_coding, before jpeg_finish_compress, for an
// output of one sequential Huffman scan of every component coded with the
// source's tables, whose blocks are the source's but where the mask is set:
// takes over the scan's coding.
void copy_source_scan(j_compress_ptr output, CopiedScan* scan);

// Straight to a file, for a source of one sequential Huffman scan of every
// component whose decompressor has read it (its scan fields still set),
// with its tables: starts writing the scan at out's end. Failures go
// through the decompressor until the caller points errors elsewhere. With
// the row starts learnt as it was decoded (else null), a row with no
// replaced MCU is copied whole without reading its codes; every start is
// checked where the codes are read, and the last against the scan's end.
void start_copied_scan_to_file(j_decompress_ptr source, CopiedScan* scan, std::FILE* out,
                               const ScanRowStarts* row_starts);
// The blocks of a replaced MCU, in raster order: every MCU before it is
// written first.
void put_replaced_mcu(CopiedScan* scan, JDIMENSION mcu_row, JDIMENSION mcu_column, JBLOCKROW* blocks);
// Writes every MCU left, pads the last byte and writes what is buffered,
// reporting the rows written through the codec object errors go through.
void finish_copied_scan_to_file(CopiedScan* scan);
