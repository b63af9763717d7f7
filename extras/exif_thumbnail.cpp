#include "extras/exif_thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/jpeg_markers.h"
#include "codec/tiff_fields.h"

namespace {

constexpr std::size_t tiff_header_offset = exif_signature.length;
constexpr unsigned tag_thumbnail_offset = 0x0201;
constexpr unsigned tag_thumbnail_length = 0x0202;
constexpr unsigned type_short = 3;
constexpr unsigned type_long = 4;

// A count-1 SHORT or LONG value.
bool read_number(const TiffBytes& bytes, const TiffEntry& entry, std::uint32_t& value)
{
  if (entry.count != 1 || (entry.type != type_short && entry.type != type_long))
    return false;
  value = entry.type == type_short ? bytes.u16(entry.value_field) : bytes.u32(entry.value_field);
  return true;
}

}  // namespace

namespace {

// Where IFD1 says the thumbnail lies, when the payload is an Exif segment
// whose IFD1 names one starting within it with a start of image; its length
// may run past the payload's end.
bool thumbnail_fields(const unsigned char* payload, std::size_t size, ExifThumbnail& thumbnail, std::uint64_t& start,
                      std::uint32_t& length)
{
  thumbnail = ExifThumbnail{};
  if (!opens_with(payload, size, exif_signature) ||
      !read_tiff_header(payload, size, tiff_header_offset, thumbnail.little_endian))
    return false;
  const TiffBytes bytes{payload, size, thumbnail.little_endian};
  const std::uint32_t ifd1 = next_tiff_ifd(bytes, tiff_header_offset, bytes.u32(tiff_header_offset + 4));
  TiffEntry offset_entry, length_entry;
  std::uint32_t offset = 0;
  if (ifd1 == 0 || !find_tiff_entry(bytes, tiff_header_offset, ifd1, tag_thumbnail_offset, offset_entry) ||
      !find_tiff_entry(bytes, tiff_header_offset, ifd1, tag_thumbnail_length, length_entry) ||
      !read_number(bytes, offset_entry, offset) || !read_number(bytes, length_entry, length))
    return false;
  start = std::uint64_t{tiff_header_offset} + offset;
  thumbnail.length_field = length_entry.value_field;
  thumbnail.length_type = length_entry.type;
  return length >= 4 && bytes.holds(start, 2) && payload[start] == 0xFF && payload[start + 1] == marker_soi;
}

}  // namespace

bool find_exif_thumbnail(const unsigned char* payload, std::size_t size, ExifThumbnail& thumbnail)
{
  std::uint64_t start = 0;
  std::uint32_t length = 0;
  if (!thumbnail_fields(payload, size, thumbnail, start, length) ||
      !TiffBytes{payload, size, thumbnail.little_endian}.holds(start, length)) {
    thumbnail = ExifThumbnail{};
    return false;
  }
  thumbnail.start = static_cast<std::size_t>(start);
  thumbnail.length = length;
  return true;
}

bool exif_thumbnail_runs_past(const unsigned char* payload, std::size_t size)
{
  ExifThumbnail thumbnail;
  std::uint64_t start = 0;
  std::uint32_t length = 0;
  return thumbnail_fields(payload, size, thumbnail, start, length) &&
    !TiffBytes{payload, size, thumbnail.little_endian}.holds(start, length);
}

bool place_exif_thumbnail(std::vector<unsigned char>& payload, const ExifThumbnail& thumbnail,
                          const unsigned char* jpeg, std::size_t jpeg_size)
{
  const bool ends_payload = thumbnail.start + thumbnail.length == payload.size();
  // Grown into the segment's end, at most to twice its old length: the output
  // is never larger than the source by more than the renewed pictures' old sizes.
  const bool fits = ends_payload
    ? thumbnail.start + jpeg_size <= largest_segment_payload && jpeg_size <= 2 * std::uint64_t{thumbnail.length}
    : jpeg_size <= thumbnail.length;
  if (!fits || (thumbnail.length_type == type_short && jpeg_size > 0xFFFF))
    return false;
  if (ends_payload) {
    payload.resize(thumbnail.start + jpeg_size);
  } else {
    // What is left of the old thumbnail must not show it.
    std::fill(payload.begin() + static_cast<long>(thumbnail.start + jpeg_size),
              payload.begin() + static_cast<long>(thumbnail.start + thumbnail.length), 0);
  }
  std::memcpy(payload.data() + thumbnail.start, jpeg, jpeg_size);
  if (thumbnail.length_type == type_short)
    put_u16(payload.data() + thumbnail.length_field, thumbnail.little_endian, static_cast<unsigned>(jpeg_size));
  else
    put_u32(payload.data() + thumbnail.length_field, thumbnail.little_endian, static_cast<std::uint32_t>(jpeg_size));
  return true;
}
