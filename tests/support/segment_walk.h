// A JPEG's segments and scan data, read from its bytes by a walk of its own
// (no code of Kestrin's, no library): the oracle for what a merge keeps of
// the source's coding. Leaves out anything after EOI.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/support/test_support.h"

struct WalkedSegment {
  int marker;   // 0xC0 for SOF0 and so on
  Bytes bytes;  // the whole segment: 0xFF, code, length and payload
};

// The entropy-coded data after one scan header, split at its restart
// markers: each interval's bytes, with the marker that ends it.
struct WalkedScan {
  std::size_t header;  // its SOS in WalkedJpeg::segments
  std::size_t data_offset;
  std::vector<Bytes> intervals;
};

struct WalkedJpeg {
  bool ok = false;
  std::vector<WalkedSegment> segments;  // SOI and EOI left out
  std::vector<WalkedScan> scans;
  std::size_t end = 0;  // just past EOI
  int frame_marker() const;
  // The segments of one kind, in file order.
  std::vector<Bytes> all(int marker) const;
};

WalkedJpeg walk_jpeg(const Bytes& bytes);

// How many bytes two files have alike from their start.
std::size_t common_prefix(const Bytes& a, const Bytes& b);
