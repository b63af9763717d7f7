#include "codec/jpeg_layout.h"

#include <cstring>

#include "codec/byte_order.h"
#include "platform/platform.h"

namespace {

constexpr int marker_sos = 0xDA;
constexpr int marker_eoi = 0xD9;

// The next marker from offset on, as the library's reader finds it: bytes
// other than 0xFF, and 0xFF 0x00 pairs, are passed over, and so are fill
// bytes. Its code, with offset set to the 0xFF just before the code; -1 when
// the file ends first.
int read_marker(std::FILE* file, long long& offset, long long file_size)
{
  unsigned char chunk[256];
  bool after_ff = false;
  while (offset < file_size) {
    const long long left = file_size - offset;
    const std::size_t count = left < static_cast<long long>(sizeof chunk) ? static_cast<std::size_t>(left) : sizeof chunk;
    if (!read_bytes_at(file, offset, chunk, count))
      return -1;
    for (std::size_t i = 0; i < count; ++i) {
      if (chunk[i] == 0xFF) {
        after_ff = true;
      } else if (after_ff && chunk[i] != 0x00) {
        offset += static_cast<long long>(i) - 1;
        return chunk[i];
      } else {
        after_ff = false;
      }
    }
    offset += static_cast<long long>(count);
  }
  return -1;
}

// The length of the segment at offset (marker included), checked against the file.
long long segment_length(std::FILE* file, long long offset, long long file_size)
{
  unsigned char field[2];
  if (!read_bytes_at(file, offset + 2, field, 2))
    return -1;
  const long long length = 2 + big_u16(field);
  return length >= 4 && offset + length <= file_size ? length : -1;
}

bool stands_alone(int code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD7); }  // TEM, RSTn

// Past the entropy-coded data that starts at offset: to the end of the
// picture (EOI), through the segments between scans of a progressive or
// multi-scan picture, which go to `segments`. -1 when the file ends first.
long long find_picture_end(std::FILE* file, long long offset, long long file_size, std::vector<JpegSegment>& segments)
{
  unsigned char chunk[65536];
  bool after_ff = false;
  while (offset < file_size) {
    const long long left = file_size - offset;
    const std::size_t count = left < static_cast<long long>(sizeof chunk) ? static_cast<std::size_t>(left) : sizeof chunk;
    if (!read_bytes_at(file, offset, chunk, count))
      return -1;
    long long next = offset + static_cast<long long>(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!after_ff) {
        // Most of the data holds no 0xFF: go straight to the next one.
        const void* ff = std::memchr(chunk + i, 0xFF, count - i);
        if (!ff)
          break;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - chunk);
        after_ff = true;
        continue;
      }
      const int code = chunk[i];
      if (code == 0xFF)
        continue;  // fill byte
      after_ff = false;
      if (code == 0x00 || stands_alone(code))
        continue;  // a stuffed byte or a restart marker: still data
      const long long marker = offset + static_cast<long long>(i) - 1;
      if (code == marker_eoi)
        return marker + 2;
      // A segment between scans: skip it, then scan on after it.
      const long long length = segment_length(file, marker, file_size);
      if (length < 0)
        return -1;
      segments.push_back({code, marker, length});
      next = marker + length;
      break;
    }
    offset = next;
  }
  return -1;
}

}  // namespace

bool read_bytes_at(std::FILE* file, long long offset, unsigned char* bytes, std::size_t count)
{
  return offset >= 0 && seek_file(file, offset) && std::fread(bytes, 1, count, file) == count;
}

bool read_jpeg_layout(std::FILE* file, JpegLayout& layout)
{
  layout = JpegLayout{};
  layout.file_size = file_size(file);
  unsigned char soi[2];
  if (layout.file_size < 4 || !read_bytes_at(file, 0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
    return false;
  long long offset = 2;
  for (;;) {
    const int code = read_marker(file, offset, layout.file_size);
    if (code < 0)
      return false;
    if (stands_alone(code)) {
      offset += 2;
      continue;
    }
    const long long length = segment_length(file, offset, layout.file_size);
    if (length < 0)
      return false;
    if (code == marker_sos) {
      layout.first_scan = offset;
      layout.picture_end = find_picture_end(file, offset + length, layout.file_size, layout.between_scans);
      return true;
    }
    layout.header.push_back({code, offset, length});
    offset += length;
  }
}
