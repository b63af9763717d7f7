#include "codec/exif_orientation.h"

#include <cstring>
#include <vector>

#include "codec/jpeg_layout.h"
#include "codec/orientation.h"
#include "codec/tiff_fields.h"

namespace {

constexpr int marker_app1 = 0xE1;
constexpr unsigned char exif_signature[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t tiff_header_at = sizeof exif_signature;
constexpr unsigned orientation_tag = 0x0112;
constexpr unsigned tiff_short = 3;

bool is_exif(std::FILE* jpeg, const JpegSegment& segment)
{
  unsigned char start[sizeof exif_signature];
  return segment.marker == marker_app1 && segment.payload_length() >= static_cast<long long>(sizeof start) &&
         read_bytes_at(jpeg, segment.payload(), start, sizeof start) &&
         std::memcmp(start, exif_signature, sizeof start) == 0;
}

int orientation_in(const std::vector<unsigned char>& payload)
{
  bool little_endian = false;
  if (!read_tiff_header(payload.data(), payload.size(), tiff_header_at, little_endian))
    return unturned;
  const TiffBytes bytes = {payload.data(), payload.size(), little_endian};
  const std::uint32_t ifd0 = bytes.u32(tiff_header_at + 4);  // within the 8 bytes the header check saw
  TiffEntry entry = {};
  if (!find_tiff_entry(bytes, tiff_header_at, ifd0, orientation_tag, entry) || entry.type != tiff_short ||
      entry.count != 1)
    return unturned;
  const int orientation = static_cast<int>(bytes.u16(entry.value_field));  // within the entry found
  return is_orientation(orientation) ? orientation : unturned;
}

}  // namespace

int read_exif_orientation(std::FILE* jpeg)
{
  JpegLayout layout;
  if (!read_jpeg_layout(jpeg, layout))
    return unturned;
  for (const JpegSegment& segment : layout.header) {
    if (!is_exif(jpeg, segment))
      continue;
    std::vector<unsigned char> payload(static_cast<std::size_t>(segment.payload_length()));
    if (!read_bytes_at(jpeg, segment.payload(), payload.data(), payload.size()))
      return unturned;
    return orientation_in(payload);
  }
  return unturned;
}
