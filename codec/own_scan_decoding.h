// Kestrin's reader decoding a source's one sequential Huffman scan MCU by
// MCU for the library (codec/scan_row_starts.h hands the blocks over): the
// reader made from the decompressor's tables, the restart markers passed,
// the scan's end found; and, where a second thread can be started, the
// reading done a few MCU rows ahead of the library's, into a ring of rows,
// so that the reading of the bits and the making of pixels overlap. Leaves
// out what happens where the bits are irregular (the library takes over)
// and what the starts are used for.
#pragma once

#include <cstdio>

#include "codec/huffman_scan_reader.h"
#include "codec/jpeg_compat.h"
#include "codec/scan_row_starts.h"

struct ScanReadAhead;

// One MCU row as the thread read it: the first regular_mcus of its MCUs
// read, their blocks one after the other; when fewer than the row's, the
// next one was irregular, and the reading stopped there, where it starts.
struct RowReadAhead {
  const JBLOCK* blocks;
  JDIMENSION regular_mcus;
  ScanRowStart start;
  ScanRowStart irregular;
};

// Plain data in the decompressor's pool; the reader's thread, while one
// reads ahead, is the only one to use the reader.
struct OwnScanDecoding {
  HuffmanScanReader reader;
  HuffmanDecoder decoders[2 * NUM_HUFF_TBLS];  // DC slots, then AC slots
  ScanBlock blocks[C_MAX_BLOCKS_IN_MCU];
  int block_count;  // in an MCU
  JDIMENSION mcus_per_row, mcu_rows;
  unsigned restart_interval;
  long long library_file_at;     // where the library's source manager reads the file next
  unsigned long long mcus_read;  // handed to the library, for it to pass by if it takes over
  unsigned mcus_to_restart;
  int next_restart;
  ScanReadAhead* ahead;    // while a second thread reads ahead, else null
  RowReadAhead row_ahead;  // with it: the row the library decodes
};

// After jpeg_start_decompress of a source of one sequential Huffman scan
// read through jpeg_stdio_src from file, before the first scanline: the
// reader at the scan's start, in the decompressor's pool. Null when a table
// the scan uses is not one the reader decodes with, or the scan's place in
// the file cannot be told.
OwnScanDecoding* start_own_scan_decoding(j_decompress_ptr cinfo, std::FILE* file);

// The scan's next MCU into blocks (zeroed, as the library gives them; null:
// passed over), a restart marker passed before it where one is due; where
// it starts in *start (left as it was when the marker is not the one due:
// no start is learnt with restart markers). False where the bits are
// irregular.
bool read_next_mcu(OwnScanDecoding* own, JBLOCKROW* blocks, ScanRowStart* start);

// After the last MCU: where the scan ended (*end), and whether its bits end
// at a marker, whose first byte's offset in the file is then *marker_at.
bool end_own_scan(OwnScanDecoding* own, ScanRowStart* end, long long* marker_at);

// Starts a second thread reading the scan's MCU rows ahead, every MCU with
// its blocks; false when none can be started. From then on only the
// functions below read the scan.
bool start_reading_ahead(OwnScanDecoding* own);

// Waits for the given row (rows are taken in order), which stays until
// released.
RowReadAhead wait_for_row_ahead(OwnScanDecoding* own, JDIMENSION row);
void release_row_ahead(OwnScanDecoding* own, JDIMENSION row);

// After the last row: waits for the thread to find the scan's end, as
// end_own_scan does, and ends it.
bool end_of_scan_ahead(OwnScanDecoding* own, ScanRowStart* end, long long* marker_at);

// Stops the thread where it is and ends it, when one reads ahead: the
// reader is this thread's again. Null, or no thread, is left alone.
void stop_reading_ahead(OwnScanDecoding* own);
