// A sequential Huffman scan read from the file's bytes an MCU at a time:
// where each MCU's bits lie in the scan (byte stuffing undone) and the DC
// values it leaves, its AC values only when asked, through a window that slides
// forward over the file. Reads strictly: whatever the JPEG library would
// pass over with a warning or in silence (a code no table has, a run past
// the block's end, a marker inside an interval, a restart out of turn, too
// few bytes) ends the reading as irregular, and the caller stops following
// the source's bits there; so does a DC value past what 8-bit samples give.
// Leaves out progressive and arithmetic scans, and what the bits are used
// for. Makes no library call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec/jpeg_compat.h"

// One Huffman table made ready for decoding: a code of at most
// lookahead_bits is found in one look, longer ones by length; an AC code
// and the value after it, when they fit in value_bits together, are read
// in one look.
struct HuffmanDecoder {
  static constexpr int lookahead_bits = 9;
  static constexpr int value_bits = 11;
  static constexpr int end_of_block = 0xFF;                     // in place of zigzag steps
  static constexpr std::uint32_t zeros_before_value = 1 << 13;  // sixteen zeros: a value must follow
  unsigned short lookup[1 << lookahead_bits];                   // (length << 8) | symbol; 0 when longer
  // (value << 16) | flags | (bits << 8) | zigzag steps to the value (or
  // past the zeros); 0 when longer.
  std::uint32_t values[1 << value_bits];
  int max_code[18];  // per length, -1 when none; [17] ends the search
  int value_offset[17];
  unsigned char symbols[256];
};

// False when the table is not one a decoder can use (too many codes for
// their lengths).
bool make_huffman_decoder(const JHUFF_TBL& table, HuffmanDecoder* decoder);

// One block of the scan's MCU: its component's place in the scan and the
// tables it is coded with.
struct ScanBlock {
  int component;  // index into the reader's DC predictions
  const HuffmanDecoder* dc;
  const HuffmanDecoder* ac;
};

// Plain data; its buffers are the caller's: the window of window_capacity
// + window_padding bytes, the raw bytes of raw_capacity.
struct HuffmanScanReader {
  static constexpr std::size_t window_capacity = 1 << 18;
  static constexpr std::size_t window_padding = 256;  // more than a block's bits: read past the end as zeros
  static constexpr std::size_t raw_capacity = 1 << 16;
  static constexpr std::size_t largest_mcu_bytes = 4096;  // ten blocks of the longest codes, rounded up

  std::FILE* file;
  long long file_at;   // the next raw byte to read
  unsigned char* raw;  // raw bytes read and not yet taken
  std::size_t raw_at, raw_end;
  unsigned char* window;            // destuffed bytes of the current interval
  std::size_t window_size;          // held in the window
  std::size_t bit;                  // the next bit to read, from window[0]'s first
  unsigned long long dropped_bits;  // of the interval, before window[0]
  int marker;                       // the marker that ends the interval: 0 until found, -1 when the file ended
  int dc[MAX_COMPS_IN_SCAN];        // the scan's DC predictions, per component
};

// The 64 bits of the window from the given bit on (zeros past its end).
std::uint64_t huffman_window_bits(const HuffmanScanReader* reader, std::size_t bit);

// Reads the scan from the file's offset on (just past its SOS segment).
void start_huffman_scan_reader(HuffmanScanReader* reader, std::FILE* file, long long scan_offset, unsigned char* window,
                               unsigned char* raw);

// Makes sure the window holds a whole MCU from the next bit on, or all the
// interval has; may move the window's bytes, so that bit positions taken
// before are void. False when the file could not be read.
bool refill_huffman_window(HuffmanScanReader* reader);

// Reads the next MCU, its blocks given in coding order, after a refill:
// the predictions move on and dc_values (one per block) receive the DC each
// block decodes to; with coefficients (else null), one block each as the
// library hands an MCU's blocks to its decoder, and zeroed as it zeroes
// them, the blocks' values too.
// False when the bits are irregular.
bool read_huffman_mcu(HuffmanScanReader* reader, const ScanBlock* blocks, int block_count, int* dc_values,
                      JBLOCKROW* coefficients);

// At the end of an interval: the bits left in its last byte are padding,
// and the interval's bytes must end there, at a marker. False otherwise.
bool end_huffman_interval(HuffmanScanReader* reader);

// After end_huffman_interval, at a restart marker: false unless it is
// RSTn of the given number (0-7); then reading goes on past it with every
// prediction zero.
bool pass_restart_marker(HuffmanScanReader* reader, int number);
