// The walk: segments one after the other, and after each SOS the data up to
// the next marker that is neither a stuffed byte nor a restart.
#include "tests/support/segment_walk.h"

#include <algorithm>

namespace {

bool is_frame(int marker)
{
  // SOF0 to SOF15, leaving out DHT (0xC4), the reserved 0xC8 and DAC (0xCC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// From the first byte of a scan's data to the marker that ends it.
std::size_t walk_scan(const Bytes& b, std::size_t at, WalkedScan& scan)
{
  // Intervals keep stuffed bytes and their closing RST as they stand in the file; fill bytes
  // before a marker are dropped.
  Bytes interval;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF) {
      interval.push_back(b[at++]);
      continue;
    }
    const unsigned char next = b[at + 1];
    if (next == 0x00) {
      interval.insert(interval.end(), {0xFF, 0x00});
      at += 2;
    } else if (next >= 0xD0 && next <= 0xD7) {
      interval.insert(interval.end(), {0xFF, next});
      scan.intervals.push_back(interval);
      interval.clear();
      at += 2;
    } else if (next == 0xFF) {
      ++at;  // fill
    } else {
      break;
    }
  }
  // The last interval is pushed even when empty; at is left on the closing marker's 0xFF.
  scan.intervals.push_back(interval);
  return at;
}

}  // namespace

int WalkedJpeg::frame_marker() const
{
  for (const WalkedSegment& segment : segments)
    if (is_frame(segment.marker))
      return segment.marker;
  return -1;
}

std::vector<Bytes> WalkedJpeg::all(int marker) const
{
  std::vector<Bytes> found;
  for (const WalkedSegment& segment : segments)
    if (segment.marker == marker)
      found.push_back(segment.bytes);
  return found;
}

WalkedJpeg walk_jpeg(const Bytes& b)
{
  WalkedJpeg jpeg;
  // Input that does not start with SOI gives ok false and no segments.
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
    return jpeg;
  std::size_t at = 2;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF)
      return jpeg;
    const int marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) {
      jpeg.end = at + 2;
      jpeg.ok = true;
      return jpeg;
    }
    if (at + 4 > b.size())
      return jpeg;
    // The length counts its own two bytes, plus two for the marker.
    const std::size_t length = 2 + (std::size_t{b[at + 2]} << 8 | b[at + 3]);
    if (at + length > b.size())
      return jpeg;
    jpeg.segments.push_back(
      {marker, Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length))});
    at += length;
    // The scan's data is walked separately, and the loop resumes at the marker that ends it.
    if (marker == 0xDA) {
      WalkedScan scan{jpeg.segments.size() - 1, at, {}};
      at = walk_scan(b, at, scan);
      jpeg.scans.push_back(scan);
    }
  }
  // Running out of bytes before EOI leaves ok false but keeps what was walked.
  return jpeg;
}

std::size_t common_prefix(const Bytes& a, const Bytes& b)
{
  // Compares up to the shorter size, so a file that is a prefix of the other returns its own size.
  const auto mismatch =
    std::mismatch(a.begin(), a.begin() + static_cast<long>(std::min(a.size(), b.size())), b.begin());
  return static_cast<std::size_t>(mismatch.first - a.begin());
}
