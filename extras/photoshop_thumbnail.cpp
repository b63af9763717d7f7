#include "extras/photoshop_thumbnail.h"

#include <cstring>

#include "codec/byte_order.h"
#include "codec/jpeg_markers.h"

namespace {

constexpr std::size_t header_size = 28;  // format, width, height, row bytes, total size, compressed size, bits, planes
constexpr std::size_t compressed_size_at = 20;
constexpr std::uint32_t format_jpeg = 1;

}  // namespace

bool find_photoshop_thumbnail(const unsigned char* payload, std::size_t size, std::size_t stream_start,
                              PhotoshopThumbnail& thumbnail)
{
  if (!opens_with(payload, size, photoshop_signature))
    return false;
  // Resources: type "8BIM", id (2), a Pascal name padded to an even length,
  // the data's size (4), the data padded to an even length.
  std::uint64_t at = photoshop_signature.length;
  while (at + 4 + 2 + 2 + 4 <= size) {
    const unsigned char* resource = payload + at;
    const unsigned id = big_u16(resource + 4);
    std::uint64_t name = 1 + std::uint64_t{resource[6]};
    name += name & 1;
    const std::uint64_t size_at = at + 6 + name;
    if (size_at + 4 > size)
      return false;
    const std::uint64_t data = size_at + 4, length = big_u32(payload + size_at);
    if (length > size - data)
      return false;
    if (std::memcmp(resource, "8BIM", 4) == 0 && (id == 0x040C || id == 0x0409) && length > header_size &&
        data + header_size == stream_start && big_u32(payload + data) == format_jpeg) {
      thumbnail = {static_cast<std::size_t>(data + compressed_size_at), id == 0x0409};
      return true;
    }
    at = data + length + (length & 1);
  }
  return false;
}

void put_photoshop_thumbnail_size(unsigned char* payload, const PhotoshopThumbnail& thumbnail, std::uint32_t length)
{
  put_u32(payload + thumbnail.size_field, false, length);
}
