// The marker reader: a walk through a stream from its SOI, a byte at a
// time, through its segments and its entropy-coded data (passed over from
// one 0xFF to the next), with the two rules for what is no marker (the
// library's, which passes garbage over; a stored picture's, which must be
// a whole stream), and the driver that walks one stream for its layout. The
// byte sources read memory as it lies and a file through a window that
// slides forward.
#include "codec/jpeg_layout.h"

#include <cstring>

#include "codec/byte_order.h"
#include "codec/jpeg_markers.h"
#include "platform/platform.h"

namespace {

// A frame header's payload holds at least its precision, height, width and
// count of components; its height and width follow the precision, 5 bytes
// into the segment.
constexpr long long frame_header_least_payload = 6;
constexpr long long frame_size_at = 5;
constexpr long long frame_size_bytes = 4;

// A frame header's height and width, when its payload holds them and they are not zero.
bool frame_header_size(ByteSource& in, const JpegSegment& segment, std::uint32_t& width, std::uint32_t& height)
{
  unsigned char frame[frame_size_bytes];
  if (segment.payload_length() < frame_header_least_payload ||
      !in.read(segment.offset + frame_size_at, frame, sizeof frame))
    return false;
  height = big_u16(frame);
  width = big_u16(frame + 2);
  return width > 0 && height > 0;
}

}  // namespace

MarkerWalk::MarkerWalk(long long start, MarkerRule rule) : at_(start), rule_(rule) {}

void MarkerWalk::take(unsigned char byte, long long end, JpegLayout* layout)
{
  switch (phase_) {
  case Phase::soi_ff:
  case Phase::marker_ff:
    if (byte != 0xFF) {
      phase_ = Phase::failed;
      return;
    }
    marker_ = at_++;
    phase_ = phase_ == Phase::soi_ff ? Phase::soi_code : Phase::code;
    return;
  case Phase::soi_code:
    if (byte != marker_soi) {
      phase_ = Phase::failed;
      return;
    }
    next_marker_from(at_ + 1);
    return;
  case Phase::code:
    if (byte == 0xFF) {  // a fill byte: the marker is the last 0xFF
      marker_ = at_++;
      return;
    }
    if (in_data_)
      take_data_code(byte);
    else
      take_header_code(byte);
    return;
  case Phase::length_high:
    value_ = static_cast<unsigned>(byte) << 8;
    ++at_;
    phase_ = Phase::length_low;
    return;
  case Phase::length_low:
    take_length(2 + (value_ | byte), end, layout);
    return;
  case Phase::frame:
    value_ = value_ << 8 | byte;
    if (++at_ < marker_ + frame_size_at + frame_size_bytes)
      return;
    if ((value_ >> 16) == 0 || (value_ & 0xFFFF) == 0) {  // no height or no width
      phase_ = Phase::failed;
      return;
    }
    framed_ = true;
    end_header_segment(layout);
    return;
  case Phase::scan:
  case Phase::ended:
  case Phase::failed:
    return;
  }
}

void MarkerWalk::found_ff(long long ff)
{
  marker_ = ff;
  at_ = ff + 1;
  phase_ = Phase::code;
}

// As the library reads, bytes that are no marker (and 0xFF 0x00 pairs) are
// passed over; a whole stream must have its marker right where one is due.
void MarkerWalk::take_header_code(unsigned char code)
{
  const bool whole = rule_ == MarkerRule::whole_stream;
  if (code == 0x00 || stands_alone(code)) {
    if (whole)
      phase_ = Phase::failed;
    else
      scan_from(at_ + 1);
    return;
  }
  if (whole && (code == marker_soi || code == marker_eoi)) {
    phase_ = Phase::failed;
    return;
  }
  code_ = code;
  ++at_;
  phase_ = Phase::length_high;
}

// In entropy-coded data a stuffed byte and a restart are still data; EOI
// ends the picture; any other marker opens a segment between scans. A
// whole stream holds no SOI or TEM there.
void MarkerWalk::take_data_code(unsigned char code)
{
  const bool whole = rule_ == MarkerRule::whole_stream;
  if (code == 0x00 || is_restart(code) || (code == marker_tem && !whole)) {
    scan_from(at_ + 1);
  } else if (code == marker_eoi) {
    ++at_;
    phase_ = Phase::ended;
  } else if (whole && (code == marker_soi || code == marker_tem)) {
    phase_ = Phase::failed;
  } else {
    code_ = code;
    ++at_;
    phase_ = Phase::length_high;
  }
}

// A segment's length counts its length field: the whole segment is 2 bytes more.
void MarkerWalk::take_length(long long length, long long end, JpegLayout* layout)
{
  if (length < 4 || marker_ + length > end) {
    phase_ = Phase::failed;
    return;
  }
  length_ = length;
  if (in_data_) {
    if (layout)
      layout->between_scans.push_back({code_, marker_, length_});
    scan_from(marker_ + length_);
  } else if (rule_ == MarkerRule::whole_stream && is_frame_header(code_)) {
    if (length_ - 4 < frame_header_least_payload) {
      phase_ = Phase::failed;
      return;
    }
    value_ = 0;
    at_ = marker_ + frame_size_at;
    phase_ = Phase::frame;
  } else {
    end_header_segment(layout);
  }
}

// The first scan's header ends the header: its data follows.
void MarkerWalk::end_header_segment(JpegLayout* layout)
{
  if (code_ != marker_sos) {
    if (layout)
      layout->header.push_back({code_, marker_, length_});
    next_marker_from(marker_ + length_);
    return;
  }
  if (rule_ == MarkerRule::whole_stream && !framed_) {
    phase_ = Phase::failed;
    return;
  }
  if (layout) {
    layout->first_scan = marker_;
    layout->first_scan_header = {code_, marker_, length_};
  }
  in_data_ = true;
  scan_from(marker_ + length_);
}

// In the header, the library looks for the next marker; a whole stream's
// must be right there.
void MarkerWalk::next_marker_from(long long at)
{
  scan_from(at);
  if (rule_ == MarkerRule::whole_stream)
    phase_ = Phase::marker_ff;
}

// Between segments a walk holds nothing of the one before, so that walks
// that reach the same place alike stand alike.
void MarkerWalk::scan_from(long long at)
{
  at_ = at;
  marker_ = -1;
  length_ = 0;
  value_ = 0;
  code_ = 0;
  phase_ = Phase::scan;
}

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

// Makes the chunk hold [at, at + count): slid forward when it holds `at`,
// keeping its bytes from there on; read again from `at` when it does not.
bool FileBytes::load(long long at, std::size_t count)
{
  const long long chunk_end = chunk_at_ + chunk_size_;
  if (at >= chunk_at_ && at + static_cast<long long>(count) <= chunk_end)
    return true;
  if (at < 0)
    return false;
  const long long kept = at >= chunk_at_ && at < chunk_end ? chunk_end - at : 0;
  if (kept > 0)
    std::memmove(chunk_, chunk_ + (at - chunk_at_), static_cast<std::size_t>(kept));
  chunk_at_ = at;
  chunk_size_ = kept;
  if (!seek_file(file_, at + kept))
    return false;
  chunk_size_ +=
    static_cast<long long>(std::fread(chunk_ + kept, 1, sizeof chunk_ - static_cast<std::size_t>(kept), file_));
  return static_cast<long long>(count) <= chunk_size_;
}

bool read_layout(ByteSource& in, long long start, long long end, MarkerRule rule, JpegLayout& layout)
{
  layout.header.clear();
  layout.between_scans.clear();
  layout.first_scan = layout.picture_end = -1;
  layout.first_scan_header = {};
  layout.file_size = end;
  MarkerWalk walk(start, rule);
  while (!walk.done()) {
    unsigned char byte = 0;
    if (walk.scans()) {
      const long long ff = in.find_ff(walk.at(), end);
      if (ff < 0)
        walk.stop();
      else
        walk.found_ff(ff);
    } else if (walk.at() >= end || !in.read(walk.at(), &byte, 1)) {
      walk.stop();
    } else {
      walk.take(byte, end, &layout);
    }
  }
  if (!walk.in_data())
    return false;
  layout.picture_end = walk.picture_end();
  return rule == MarkerRule::as_the_library || layout.picture_end >= 0;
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
