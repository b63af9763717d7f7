// A JPEG's one sequential Huffman scan of every component, decoded into its
// blocks by the tests' own reader (no library, no code of Kestrin's) and
// coded again with the file's own tables and restart interval, as libjpeg
// codes it or with the freedoms another encoder may take: the oracle's
// sources whose scan is not what libjpeg would write for the same
// coefficients. Leaves out progressive, arithmetic and multi-scan files and
// 12-bit samples; the segments around the scan stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// What the coding may do otherwise than libjpeg; all off codes the scan as
// libjpeg does.
struct ScanQuirks {
  bool zero_padding = false;          // the bits after each interval's last MCU are zeros, not ones
  bool zero_run_before_end = false;   // a block ending in 17 zeros or more codes sixteen of them (ZRL), then EOB
  bool zero_runs_to_the_end = false;  // a block ending in 16, 32 or 48 zeros codes them all as ZRLs, with no EOB
  int dummy_dc_offset = 0;            // a block past the picture's edges gets the previous DC plus this
};

struct RecodedScan {
  bool ok = false;
  std::string error;
  Bytes jpeg;
  std::vector<std::size_t> mcu_offsets;  // per MCU, row by row: the file offset of the byte holding its first bit
};

RecodedScan recode_scan(const Bytes& jpeg, const ScanQuirks& quirks);
