// Where things stand in a JPEG stream: the marker segments before its first
// scan and between its scans, its frame's size, and the end of its picture
// (just past EOI), after which a file may carry more (the pictures of a
// multi-picture file, a video, a trailer). The one reader of markers, for
// the source and the merged picture as the JPEG library reads them, and for
// the pictures a file stores, which must be whole streams: a walk that takes
// a stream a byte at a time, always forward, so that one pass over a range
// can carry many walks at once (the stream search's). Read from the bytes
// alone, from a file or from memory, every length checked against the range
// read, in one pass whatever the number of segments.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "codec/file_bytes.h"

using Bytes = std::vector<unsigned char>;

struct JpegSegment {
  int marker;        // 0xE0 for APP0 and so on
  long long offset;  // of the segment's 0xFF
  long long length;  // of the whole segment: marker, length field and payload
  long long payload() const { return offset + 4; }
  long long payload_length() const { return length - 4; }
};

struct JpegLayout {
  std::vector<JpegSegment> header;         // the segments between SOI and the first SOS
  std::vector<JpegSegment> between_scans;  // those after it up to EOI: scan headers, tables, COM, APPn
  long long first_scan = -1;               // offset of the first SOS marker
  JpegSegment first_scan_header = {};      // the first SOS segment, once read
  long long picture_end = -1;              // just past EOI; -1 when the range ends before it
  long long file_size = 0;                 // the end of the range read
};

// Bytes a layout is read from. Offsets are the source's own.
class ByteSource {
public:
  // count bytes at `at` into out; false when the source holds fewer.
  virtual bool read(long long at, unsigned char* out, std::size_t count) = 0;
  // The first 0xFF in [from, to), or -1.
  virtual long long find_ff(long long from, long long to) = 0;

protected:
  ~ByteSource() = default;
};

// Bytes held in memory (a segment's payload, a picture made again).
class MemoryBytes final : public ByteSource {
public:
  MemoryBytes(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(static_cast<long long>(size)) {}
  bool read(long long at, unsigned char* out, std::size_t count) override;
  long long find_ff(long long from, long long to) override;

private:
  const unsigned char* bytes_;
  long long size_;
};

// A file read through a window of one chunk that slides forward: a read
// past it keeps the bytes the window holds from the read on and reads only
// what follows them, so that reading forward reads each byte of the file
// once. A read before the window loads it again there. A read is at most a
// chunk.
class FileBytes final : public ByteSource {
public:
  static constexpr std::size_t chunk_size = 65536;
  explicit FileBytes(std::FILE* file) : file_(file) {}
  bool read(long long at, unsigned char* out, std::size_t count) override;
  long long find_ff(long long from, long long to) override;

private:
  bool load(long long at, std::size_t count);
  std::FILE* file_;
  unsigned char chunk_[chunk_size];
  long long chunk_at_ = 0;
  long long chunk_size_ = 0;
};

// How the reader takes what is no marker where one should be.
enum class MarkerRule {
  // As the JPEG library reads a file: bytes that are no marker between
  // segments (a damaged file's garbage, a writer's padding) are passed over,
  // so that both find the same segments.
  as_the_library,
  // A whole stream stored inside another file: segments follow each other,
  // a frame header of a size comes before the first scan, and the
  // entropy-coded data holds nothing but its restarts before EOI.
  whole_stream,
};

// One walk through a stream from its SOI, a byte at a time: where it
// stands is all it holds, so that two walks that stand alike (compared as
// values) go on alike, and the stream search walks every start it meets in
// one pass, each place once. It asks for the byte at at(), or, while it
// scans(), for the first 0xFF from at() on; every byte it asks for lies
// after the one before. The range's end bounds each segment it reads.
class MarkerWalk {
public:
  MarkerWalk(long long start, MarkerRule rule);
  long long at() const { return at_; }
  bool scans() const { return phase_ == Phase::scan; }
  bool done() const { return phase_ == Phase::ended || phase_ == Phase::failed; }
  // Past the header: the walk has read the first scan's header.
  bool in_data() const { return in_data_; }
  // Just past EOI once the walk has read it, else -1.
  long long picture_end() const { return phase_ == Phase::ended ? at_ : -1; }
  // The byte at at(); the segments read go to `layout` when it is not null.
  void take(unsigned char byte, long long end, JpegLayout* layout);
  // The first 0xFF from at() on, for a walk that scans.
  void found_ff(long long ff);
  // The range ended before what the walk asks for.
  void stop() { phase_ = Phase::failed; }
  auto operator<=>(const MarkerWalk&) const = default;

private:
  enum class Phase : unsigned char {
    soi_ff,  // the walk's first byte, and the SOI code after it
    soi_code,
    scan,         // the library's header, or entropy-coded data: the next 0xFF from at() on
    marker_ff,    // a whole stream's header: the next marker's 0xFF right at at()
    code,         // what follows a 0xFF: a fill byte, a marker's code or data
    length_high,  // a segment's length field
    length_low,
    frame,  // a whole stream's frame header: its height and width
    ended,  // at() is just past EOI
    failed
  };
  void take_header_code(unsigned char code);
  void take_data_code(unsigned char code);
  void take_length(long long length, long long end, JpegLayout* layout);
  void end_header_segment(JpegLayout* layout);
  void next_marker_from(long long at);
  void scan_from(long long at);

  long long at_;
  long long marker_ = -1;  // the segment's 0xFF (the last before its code)
  long long length_ = 0;
  unsigned value_ = 0;  // what the walk has read of a length or a frame's size
  Phase phase_ = Phase::soi_ff;
  MarkerRule rule_;
  bool in_data_ = false;
  bool framed_ = false;
  unsigned char code_ = 0;
};

// The layout of the stream whose SOI is at `start`, read within [start,
// end). False when there is no SOI at start or the range ends within the
// header; for whole_stream, also when the stream is not whole within the
// range (picture_end is then -1).
bool read_layout(ByteSource& in, long long start, long long end, MarkerRule rule, JpegLayout& layout);

// A whole file's layout, as the library reads it.
bool read_jpeg_layout(std::FILE* file, JpegLayout& layout);

// The picture's size from the frame header among the header's segments.
// False when there is none, or it is cut short or names no size.
bool frame_size(ByteSource& in, const JpegLayout& layout, std::uint32_t& width, std::uint32_t& height);

// A segment's payload, read from the file it lies in. False when it cannot be read.
bool read_payload(std::FILE* file, const JpegSegment& segment, Bytes& payload);
