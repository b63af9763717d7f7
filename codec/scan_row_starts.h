// Where each MCU row of a source's one sequential Huffman scan starts,
// learnt while the library decodes it: each MCU takes the bits the
// library's own encoder would code its decoded blocks in with the scan's
// tables, so that the row starts follow from the blocks alone, with no
// second reading of the bits. A source coded otherwise (another encoder's
// choice between equal codings of a block's last zeros) gives wrong starts:
// whoever uses them checks each against the bits it reads. Leaves out
// sources with restart markers, whose intervals are found by their markers.
#pragma once

#include "codec/block_symbols.h"
#include "codec/jpeg_compat.h"

// Where a row's first MCU starts: its bit in the scan, stuffing undone, and
// the DC predictions it is coded after.
struct ScanRowStart {
  unsigned long long bit;
  int dc[MAX_COMPS_IN_SCAN];
};

// Plain data, reached through the decompressor's client_data while it
// decodes; its arrays are in the decompressor's pool.
struct ScanRowStarts {
  ScanRowStart* rows;  // one per MCU row, and one more: where the scan's last MCU ends
  JDIMENSION mcu_rows;
  bool learnt;  // every MCU was seen with its blocks

  JDIMENSION row, column;  // of the next MCU
  unsigned long long bit;
  int dc[MAX_COMPS_IN_SCAN];
  HuffmanEncoder* dc_codes;  // the scan's codes, per table slot, for their lengths
  HuffmanEncoder* ac_codes;
  boolean (*library_decode_mcu)(j_decompress_ptr, JBLOCKROW*);
  JBLOCKROW passed_by[C_MAX_BLOCKS_IN_MCU];  // where an MCU passed by is decoded, to be measured
};

// After jpeg_start_decompress of a single-scan source without restart
// markers, not in buffered-image mode, before the first scanline: learns
// every MCU row's start as the library decodes it, rows passed by with
// jpeg_skip_scanlines included. A source with restart markers learns
// nothing.
void learn_scan_row_starts(j_decompress_ptr cinfo, ScanRowStarts* starts);

// After the last scanline: the decompressor decodes as it did before.
void stop_learning_scan_row_starts(j_decompress_ptr cinfo, ScanRowStarts* starts);
