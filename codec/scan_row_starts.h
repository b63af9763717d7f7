// A source's one sequential Huffman scan decoded by Kestrin's own reader
// (codec/huffman_scan_reader.h) in place of the library's, so that where
// each MCU row starts in the scan is known as it is decoded, rows passed by
// with jpeg_skip_scanlines included (read without their values, which is
// quick). The library does all the rest (the pixels from the blocks, the
// markers after the scan), and its source manager is left where it would
// have left it. Where the reader finds the bits irregular (codec/huffman_
// scan_reader.h says what that takes), the library takes over from the
// scan's start: it passes by the MCUs already read and decodes the rest
// itself, warnings and all, and the starts of the rows left are then those
// its own encoder would give the decoded blocks, which whoever uses them
// checks against the bits it reads. Leaves out what the starts are used for.
#pragma once

#include <cstdio>

#include "codec/block_symbols.h"
#include "codec/jpeg_compat.h"

// Where a row's first MCU starts: its bit in the scan, stuffing undone, and
// the DC predictions it is coded after.
struct ScanRowStart {
  unsigned long long bit;
  int dc[MAX_COMPS_IN_SCAN];
};

struct OwnScanDecoding;

// Plain data, reached through the decompressor's client_data while it
// decodes; its arrays are in the decompressor's pool.
struct ScanRowStarts {
  ScanRowStart* rows;  // one per MCU row, and one more: where the scan's last MCU ends
  JDIMENSION mcu_rows;
  bool learnt;  // every row's start is known (none is, with restart markers)

  JDIMENSION row, column;  // of the next MCU
  OwnScanDecoding* own;    // while Kestrin's reader decodes the scan, else null
  bool measuring;          // once the library decodes it: the starts follow from the blocks
  unsigned long long bit;
  int dc[MAX_COMPS_IN_SCAN];
  HuffmanEncoder* dc_codes;  // the scan's codes, per table slot, for their lengths
  HuffmanEncoder* ac_codes;
  boolean (*library_decode_mcu)(j_decompress_ptr, JBLOCKROW*);
  JBLOCKROW passed_by[C_MAX_BLOCKS_IN_MCU];  // where an MCU passed by is decoded by the library
};

// After jpeg_start_decompress of a source that is one sequential Huffman
// scan of every component (codec/kept_source.h: one_followable_scan), read
// through jpeg_stdio_src from file, not in buffered-image mode, before the
// first scanline: decodes the scan as described above, with reading_ahead
// on a second thread a few MCU rows ahead of the library where one can be
// started (codec/own_scan_decoding.h). With restart markers the scan is
// decoded the same way, but no start is learnt: the intervals are found by
// their markers.
void learn_scan_row_starts(j_decompress_ptr cinfo, std::FILE* file, ScanRowStarts* starts, bool reading_ahead);

// After the last scanline: the decompressor decodes as it did before.
void stop_learning_scan_row_starts(j_decompress_ptr cinfo, ScanRowStarts* starts);

// On a failure before the last scanline, before the decompressor is
// destroyed or read again: a thread that reads ahead is stopped. Starts
// never learnt, or learnt to the end, are left alone.
void abandon_scan_row_starts(ScanRowStarts* starts);
