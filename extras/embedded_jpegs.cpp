// The stream search: a start of image, marker segments up to a frame
// header, a scan's entropy data walked to its next marker, and an end of
// image, all within the range searched; a file is read through a window of
// one chunk, moved to wherever the search reads next, so that a stream
// across a chunk's edge is still found whole.
#include "extras/embedded_jpegs.h"

#include <cstring>

#include "codec/byte_order.h"
#include "platform/platform.h"

namespace {

// Bytes held in memory.
class MemoryBytes {
public:
  MemoryBytes(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(static_cast<long long>(size)) {}
  bool read(long long at, unsigned char* out, std::size_t count)
  {
    if (at < 0 || at > size_ || static_cast<long long>(count) > size_ - at)
      return false;
    std::memcpy(out, bytes_ + at, count);
    return true;
  }
  // The first 0xFF in [from, to), or -1.
  long long find_ff(long long from, long long to)
  {
    if (from >= to)
      return -1;
    const void* ff = std::memchr(bytes_ + from, 0xFF, static_cast<std::size_t>(to - from));
    return ff ? static_cast<const unsigned char*>(ff) - bytes_ : -1;
  }

private:
  const unsigned char* bytes_;
  long long size_;
};

// A file read through one chunk at a time.
class FileBytes {
public:
  explicit FileBytes(std::FILE* file) : file_(file) {}
  bool read(long long at, unsigned char* out, std::size_t count)
  {
    if (count > sizeof chunk_ || !load(at, count))
      return false;
    std::memcpy(out, chunk_ + (at - chunk_at_), count);
    return true;
  }
  long long find_ff(long long from, long long to)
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

private:
  // Makes the chunk hold [at, at + count), reading from `at` if it does not.
  bool load(long long at, std::size_t count)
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
  std::FILE* file_;
  unsigned char chunk_[65536];
  long long chunk_at_ = 0;
  long long chunk_size_ = 0;
};

bool is_frame_header(int code)
{
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}
bool is_restart(int code) { return code >= 0xD0 && code <= 0xD7; }

// Past the entropy data from `at` (and the segments between scans) to just
// after EOI; -1 when the range ends first, or when a marker that
// cannot be there (SOI) shows the stream is not whole.
template <class Bytes>
long long end_of_entropy_data(Bytes& in, long long at, long long end)
{
  for (;;) {
    const long long ff = in.find_ff(at, end);
    if (ff < 0)
      return -1;
    unsigned char code;
    long long next = ff + 1;
    do {
      if (next >= end || !in.read(next, &code, 1))
        return -1;
      ++next;
    } while (code == 0xFF);  // fill bytes
    if (code == 0x00 || is_restart(code)) {
      at = next;
      continue;
    }
    if (code == 0xD9)
      return next;
    if (code == 0xD8 || code == 0x01)
      return -1;
    unsigned char field[2];  // a segment between scans
    if (next + 2 > end || !in.read(next, field, 2))
      return -1;
    const long long length = big_u16(field);
    if (length < 2)
      return -1;
    at = next + length;
  }
}

// The stream whose SOI is at `start`: its end, or -1 when it is not a whole
// stream within [start, end).
template <class Bytes>
long long end_of_stream(Bytes& in, long long start, long long end, unsigned& width, unsigned& height)
{
  bool framed = false;
  long long at = start + 2;
  for (;;) {
    unsigned char head[4];
    if (at + 4 > end || !in.read(at, head, 2) || head[0] != 0xFF)
      return -1;
    while (head[1] == 0xFF) {  // fill bytes
      if (++at + 4 > end || !in.read(at, head, 2))
        return -1;
    }
    const int code = head[1];
    if (code == 0x00 || code == 0x01 || code == 0xD8 || code == 0xD9 || is_restart(code) ||
        !in.read(at + 2, head + 2, 2))
      return -1;
    const long long length = big_u16(head + 2);
    if (length < 2 || at + 2 + length > end)
      return -1;
    if (is_frame_header(code)) {
      unsigned char frame[5];
      if (length < 8 || !in.read(at + 4, frame, 5))
        return -1;
      height = big_u16(frame + 1);
      width = big_u16(frame + 3);
      if (width == 0 || height == 0)
        return -1;
      framed = true;
    }
    if (code == 0xDA)
      return framed ? end_of_entropy_data(in, at + 2 + length, end) : -1;
    at += 2 + length;
  }
}

template <class Bytes>
std::vector<EmbeddedJpeg> find_streams(Bytes& in, long long begin, long long end, long long longest)
{
  std::vector<EmbeddedJpeg> found;
  long long at = begin;
  while (at < end) {
    const long long ff = in.find_ff(at, end);
    if (ff < 0 || end - ff < 4)
      break;
    unsigned char soi[3];
    unsigned width = 0, height = 0;
    long long stream_end = -1;
    if (in.read(ff, soi, 3) && soi[1] == 0xD8 && soi[2] == 0xFF)
      stream_end = end_of_stream(in, ff, end - ff > longest ? ff + longest : end, width, height);
    if (stream_end < 0) {
      at = ff + 1;
      continue;
    }
    found.push_back({ff, stream_end - ff, width, height});
    at = stream_end;
  }
  return found;
}

}  // namespace

std::vector<EmbeddedJpeg> find_embedded_jpegs(const unsigned char* bytes, std::size_t size)
{
  MemoryBytes in(bytes, size);
  return find_streams(in, 0, static_cast<long long>(size), static_cast<long long>(size));
}

std::vector<EmbeddedJpeg> find_embedded_jpegs_in_file(std::FILE* file, long long begin, long long end,
                                                      long long longest)
{
  FileBytes in(file);
  return find_streams(in, begin, end, longest);
}
