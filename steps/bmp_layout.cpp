#include "steps/bmp_layout.h"

#include "codec/byte_order.h"
#include "platform/platform.h"
#include "steps/step_texts.h"

namespace {

constexpr int file_header_size = 14;
constexpr int core_header_size = 12;
constexpr int smallest_info_header = 40;
constexpr int info_fields_read = 32;  // after the size: up to the colour count, never more
constexpr int colour_count_at = 32;   // in the info header
constexpr int ramp_entries = 256;
static_assert(smallest_bmp_header == file_header_size + core_header_size);
constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_bitfields = 3;

// The palette of an 8-bit picture, from where the file stands: only the
// 256-step grey ramp (entry i is blue, green and red i) gives the decoded
// pixels of a grey picture; any other palette is refused.
bool palette_is_grey_ramp(std::FILE* bmp, int entry_size)
{
  unsigned char palette[ramp_entries * 4];
  const std::size_t bytes = std::size_t(ramp_entries) * entry_size;
  if (std::fread(palette, 1, bytes, bmp) != bytes)
    return false;
  for (int i = 0; i < ramp_entries; ++i) {
    const unsigned char* entry = palette + i * entry_size;
    if (entry[0] != i || entry[1] != i || entry[2] != i)
      return false;
  }
  return true;
}

bool read_header(std::FILE* bmp, BmpLayout* layout)
{
  unsigned char file_header[file_header_size];
  if (std::fread(file_header, 1, file_header_size, bmp) != file_header_size)
    return false;
  if (file_header[0] != 'B' || file_header[1] != 'M')
    return false;
  const std::int32_t pixel_offset = get_s32(file_header + 10);

  unsigned char info[4 + info_fields_read];
  if (std::fread(info, 1, 4, bmp) != 4)
    return false;
  const std::int32_t header_size = get_s32(info);
  if (header_size != core_header_size && header_size < smallest_info_header)
    return false;
  // The rows must start after the file header and the whole info header.
  if (pixel_offset < std::int64_t{file_header_size} + header_size)
    return false;
  const std::size_t fields = header_size == core_header_size ? core_header_size - 4 : info_fields_read;
  if (std::fread(info + 4, 1, fields, bmp) != fields)
    return false;
  // Past the info header: what follows it may be its own extra fields.
  if (!seek_file(bmp, file_header_size + std::int64_t{header_size}))
    return false;

  std::int32_t width, height, planes, bit_count;
  std::uint32_t compression, colour_count;
  if (header_size == core_header_size) {
    width = static_cast<std::int32_t>(get_u16(info + 4));
    height = static_cast<std::int32_t>(get_u16(info + 6));
    planes = static_cast<std::int32_t>(get_u16(info + 8));
    bit_count = static_cast<std::int32_t>(get_u16(info + 10));
    compression = bi_rgb;
    colour_count = 0;
  } else {
    width = get_s32(info + 4);
    height = get_s32(info + 8);
    planes = static_cast<std::int32_t>(get_u16(info + 12));
    bit_count = static_cast<std::int32_t>(get_u16(info + 14));
    compression = get_u32(info + 16);
    colour_count = get_u32(info + colour_count_at);
  }
  if (planes != 1 || (bit_count != 8 && bit_count != 24 && bit_count != 32))
    return false;
  if (compression != bi_rgb && (compression != bi_bitfields || bit_count == 8))
    return false;
  if (bit_count == 8) {
    const int entry_size = header_size == core_header_size ? 3 : 4;
    if (colour_count != 0 && colour_count != ramp_entries)
      return false;
    if (pixel_offset < std::int64_t{file_header_size} + header_size + ramp_entries * entry_size)
      return false;
    if (!palette_is_grey_ramp(bmp, entry_size))
      return false;
  }

  layout->width = width;
  layout->height = height;
  layout->bit_count = bit_count;
  layout->pixel_offset = pixel_offset;
  layout->row_bytes = (std::int64_t{width} * (bit_count / 8) + 3) / 4 * 4;
  return true;
}

// Whether the file holds every pixel row its header claims. Checked before
// any buffer is sized from the header, so a header claiming a huge picture
// in a small file fails as the short read it would come to, instead of first
// asking for memory it cannot use. Rows are read whole, padding included.
bool pixel_rows_in_file(std::FILE* bmp, const BmpLayout* layout)
{
  if (layout->height < 0 || layout->width < 0)
    return false;  // no bottom-up rows to find
  if (layout->height == 0 || layout->width == 0)
    return true;  // nothing to read
  const long long size = file_size(bmp);
  if (size < layout->pixel_offset)
    return false;
  return layout->height <= (size - layout->pixel_offset) / layout->row_bytes;
}

}  // namespace

const char* read_bmp_layout(std::FILE* bmp, std::int32_t width, std::int32_t height, bool or_swapped, BmpLayout* layout)
{
  if (!read_header(bmp, layout))
    return messages::modified_bmp_header_error;
  const bool as_asked =
    (width == any_picture_size && height == any_picture_size) || (layout->width == width && layout->height == height);
  const bool swapped = or_swapped && layout->width == height && layout->height == width;
  if (!as_asked && !swapped)
    return messages::picture_size_differs;
  if (!pixel_rows_in_file(bmp, layout))
    return messages::read_modified_bmp_error;
  return nullptr;
}
