// The marker reader: a stream's segments walked from its SOI, its
// entropy-coded data passed over from one 0xFF to the next, and the two
// rules for what is no marker (the library's, which passes garbage over;
// a stored picture's, which must be a whole stream). The byte sources read
// memory as it lies and a file a chunk at a time.
#include "codec/jpeg_layout.h"

#include <cstring>

#include "codec/byte_order.h"
#include "codec/jpeg_markers.h"
#include "platform/platform.h"

namespace {

// The length of the segment whose marker's 0xFF is at `at`, marker and
// length field included, checked against the range; -1 when it does not fit.
long long segment_length(ByteSource& in, long long at, long long end)
{
  unsigned char field[2];
  if (at + 4 > end || !in.read(at + 2, field, 2))
    return -1;
  const long long length = 2 + big_u16(field);
  return length >= 4 && at + length <= end ? length : -1;
}

// The code of the marker at or after `at`, with `at` moved to the 0xFF just
// before the code (fill bytes before it are passed over); -1 when there is
// none. As the library reads, bytes that are no marker (and 0xFF 0x00
// pairs) are passed over; a whole stream must have its marker right there.
int next_marker(ByteSource& in, long long& at, long long end, MarkerRule rule)
{
  long long ff = rule == MarkerRule::as_the_library ? in.find_ff(at, end) : at;
  for (;;) {
    unsigned char code = 0;
    if (ff < 0 || ff + 2 > end || !in.read(ff, &code, 1) || code != 0xFF || !in.read(ff + 1, &code, 1))
      return -1;
    if (code == 0xFF) {  // a fill byte
      ++ff;
      continue;
    }
    if (code == 0x00) {
      if (rule == MarkerRule::whole_stream)
        return -1;
      ff = in.find_ff(ff + 2, end);
      continue;
    }
    at = ff;
    return code;
  }
}

// Past the entropy-coded data that starts at `at`: to the end of the
// picture (just past EOI), through the segments between scans of a
// progressive or multi-scan picture, which go to `segments`. -1 when the
// range ends first, or, for a whole stream, when a marker that cannot be
// there (SOI, TEM) shows the stream is not whole.
long long end_of_entropy_data(ByteSource& in, long long at, long long end, MarkerRule rule,
                              std::vector<JpegSegment>& segments)
{
  for (;;) {
    const long long ff = in.find_ff(at, end);
    if (ff < 0)
      return -1;
    long long next = ff + 1;
    unsigned char code = 0;
    do {
      if (next >= end || !in.read(next, &code, 1))
        return -1;
      ++next;
    } while (code == 0xFF);  // fill bytes
    if (code == 0x00 || is_restart(code) || (code == marker_tem && rule == MarkerRule::as_the_library)) {
      at = next;  // a stuffed byte or a restart: still data
      continue;
    }
    if (code == marker_eoi)
      return next;
    if (rule == MarkerRule::whole_stream && (code == marker_soi || code == marker_tem))
      return -1;
    const long long marker = next - 2;
    const long long length = segment_length(in, marker, end);
    if (length < 0)
      return -1;
    segments.push_back({code, marker, length});
    at = marker + length;
  }
}

// A frame header's height and width, when its payload holds them and they are not zero.
bool frame_header_size(ByteSource& in, const JpegSegment& segment, std::uint32_t& width, std::uint32_t& height)
{
  unsigned char frame[5];  // precision, height, width
  if (segment.payload_length() < 6 || !in.read(segment.payload(), frame, sizeof frame))
    return false;
  height = big_u16(frame + 1);
  width = big_u16(frame + 3);
  return width > 0 && height > 0;
}

}  // namespace

bool MemoryBytes::read(long long at, unsigned char* out, std::size_t count)
{
  if (at < 0 || at > size_ || static_cast<long long>(count) > size_ - at)
    return false;
  std::memcpy(out, bytes_ + at, count);
  return true;
}

long long MemoryBytes::find_ff(long long from, long long to)
{
  to = to < size_ ? to : size_;
  if (from < 0 || from >= to)
    return -1;
  const void* ff = std::memchr(bytes_ + from, 0xFF, static_cast<std::size_t>(to - from));
  return ff ? static_cast<const unsigned char*>(ff) - bytes_ : -1;
}

bool FileBytes::read(long long at, unsigned char* out, std::size_t count)
{
  if (count > sizeof chunk_ || !load(at, count))
    return false;
  std::memcpy(out, chunk_ + (at - chunk_at_), count);
  return true;
}

long long FileBytes::find_ff(long long from, long long to)
{
  while (from < to) {
    if (!load(from, 1))
      return -1;
    const long long in_chunk = chunk_at_ + chunk_size_ - from;
    const std::size_t count = static_cast<std::size_t>(to - from < in_chunk ? to - from : in_chunk);
    const unsigned char* start = chunk_ + (from - chunk_at_);
    if (const void* ff = std::memchr(start, 0xFF, count))
      return from + (static_cast<const unsigned char*>(ff) - start);
    from += static_cast<long long>(count);
  }
  return -1;
}

// Makes the chunk hold [at, at + count), reading from `at` if it does not.
bool FileBytes::load(long long at, std::size_t count)
{
  if (at >= chunk_at_ && at + static_cast<long long>(count) <= chunk_at_ + chunk_size_)
    return true;
  chunk_size_ = 0;
  if (at < 0 || !seek_file(file_, at))
    return false;
  chunk_at_ = at;
  chunk_size_ = static_cast<long long>(std::fread(chunk_, 1, sizeof chunk_, file_));
  return static_cast<long long>(count) <= chunk_size_;
}

bool read_layout(ByteSource& in, long long start, long long end, MarkerRule rule, JpegLayout& layout)
{
  layout.header.clear();
  layout.between_scans.clear();
  layout.first_scan = layout.picture_end = -1;
  layout.file_size = end;
  unsigned char soi[2];
  if (end - start < 4 || !in.read(start, soi, 2) || soi[0] != 0xFF || soi[1] != marker_soi)
    return false;
  const bool whole = rule == MarkerRule::whole_stream;
  bool framed = false;
  long long at = start + 2;
  for (;;) {
    const int code = next_marker(in, at, end, rule);
    if (code < 0 || (whole && (code == marker_soi || code == marker_eoi || stands_alone(code))))
      return false;
    if (stands_alone(code)) {
      at += 2;
      continue;
    }
    const long long length = segment_length(in, at, end);
    if (length < 0)
      return false;
    if (whole && is_frame_header(code)) {
      std::uint32_t width = 0, height = 0;
      if (!frame_header_size(in, {code, at, length}, width, height))
        return false;
      framed = true;
    }
    if (code == marker_sos) {
      if (whole && !framed)
        return false;
      layout.first_scan = at;
      layout.picture_end = end_of_entropy_data(in, at + length, end, rule, layout.between_scans);
      return !whole || layout.picture_end >= 0;
    }
    layout.header.push_back({code, at, length});
    at += length;
  }
}

bool read_jpeg_layout(std::FILE* file, JpegLayout& layout)
{
  FileBytes in(file);
  return read_layout(in, 0, file_size(file), MarkerRule::as_the_library, layout);
}

bool frame_size(ByteSource& in, const JpegLayout& layout, std::uint32_t& width, std::uint32_t& height)
{
  for (const JpegSegment& segment : layout.header)
    if (is_frame_header(segment.marker))
      return frame_header_size(in, segment, width, height);
  return false;
}

bool read_payload(std::FILE* file, const JpegSegment& segment, Bytes& payload)
{
  payload.resize(static_cast<std::size_t>(segment.payload_length()));
  return read_bytes_at(file, segment.payload(), payload.data(), payload.size());
}
