#include "steps/bmp_layout.h"

#include "steps/little_endian.h"

namespace {

constexpr int file_header_size = 14;
constexpr int info_header_read = 20;  // never more of the info header is needed
constexpr int core_header_size = 12;
constexpr int smallest_info_header = 40;
constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_bitfields = 3;  // masks not consulted: the first three bytes are compared as stored

}  // namespace

int read_bmp_layout(std::FILE* bmp, BmpLayout* layout)
{
  unsigned char file_header[file_header_size];
  if (std::fread(file_header, 1, file_header_size, bmp) != file_header_size)
    return 0;
  if (file_header[0] != 'B' || file_header[1] != 'M')
    return 0;
  const std::int32_t pixel_offset = get_s32(file_header + 10);

  unsigned char info[info_header_read];
  if (std::fread(info, 1, info_header_read, bmp) != info_header_read)
    return 0;
  const std::int32_t header_size = get_s32(info);

  std::int32_t width, height, planes, bit_count;
  std::uint32_t compression;
  if (header_size == core_header_size) {
    width = static_cast<std::int32_t>(get_u16(info + 4));
    height = static_cast<std::int32_t>(get_u16(info + 6));
    planes = static_cast<std::int32_t>(get_u16(info + 8));
    bit_count = static_cast<std::int32_t>(get_u16(info + 10));
    compression = bi_rgb;
  } else {
    // The rows must start after the file header and the whole info header.
    if (header_size < smallest_info_header || pixel_offset <= std::int64_t{header_size} + 13)
      return 0;
    width = get_s32(info + 4);
    height = get_s32(info + 8);
    planes = static_cast<std::int32_t>(get_u16(info + 12));
    bit_count = static_cast<std::int32_t>(get_u16(info + 14));
    compression = get_u32(info + 16);
  }
  if (planes != 1 || (bit_count != 24 && bit_count != 32))
    return 0;
  if (compression != bi_rgb && compression != bi_bitfields)
    return 0;

  layout->width = width;
  layout->height = height;
  layout->bit_count = bit_count;
  layout->pixel_offset = pixel_offset;
  if (bit_count == 32)
    layout->row_bytes = std::int64_t{width} * 4;
  else
    layout->row_bytes = (std::int64_t{width} * 3 + 3) / 4 * 4;
  return 1;
}
