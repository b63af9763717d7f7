/*
 * Writes and reads uncompressed BMP bytes for the tests. build_bmp lays out the file header, an
 * info header (the 12-byte core one or a longer one), the palette, a gap and the fixture's pixel
 * bytes as given. bmp24_from_rgb turns top-down RGB samples into a bottom-up 24-bit fixture for
 * build_bmp, and parse_bmp24 turns such a file back into top-down RGB. Every multi-byte field is
 * little-endian, and both directions pad rows through stored_row_bytes.
 */
#include "tests/support/bmp_bytes.h"

#include <cstdlib>

namespace {

// Appends the low `size` bytes of value, least significant first.
void put(Bytes& out, std::uint32_t value, int size)
{
  for (int i = 0; i < size; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

std::uint32_t read_u32(const Bytes& bytes, std::size_t at)
{
  // The top byte is widened to unsigned before the shift by 24, so a byte of 0x80 or more does not
  // shift into an int's sign bit.
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Rounds a row up to a multiple of 4 bytes. For example, 3 pixels of 24 bits take 9 bytes and are
// stored as (9+3)/4*4 = 12.
int stored_row_bytes(int width, int bit_count) { return (width * bit_count / 8 + 3) / 4 * 4; }

Bytes build_bmp(const BmpFixture& f)
{
  const bool core = f.header_size == 12;
  const int entry_size = core ? 3 : 4;
  // Unless the fixture names an offset, the pixels start after the 14-byte file header, the info
  // header, the palette and the gap.
  const std::uint32_t offset = f.pixel_offset.value_or(
    static_cast<std::uint32_t>(14 + f.header_size + entry_size * static_cast<int>(f.palette.size()) + f.gap));
  Bytes out;
  put(out, 'B' | ('M' << 8), 2);
  put(out, offset + static_cast<std::uint32_t>(f.pixels.size()), 4);
  put(out, 0, 4);
  put(out, offset, 4);
  put(out, static_cast<std::uint32_t>(f.header_size), 4);
  if (core) {
    put(out, static_cast<std::uint32_t>(f.width), 2);
    put(out, static_cast<std::uint32_t>(f.height), 2);
    put(out, static_cast<std::uint32_t>(f.planes), 2);
    put(out, static_cast<std::uint32_t>(f.bit_count), 2);
  } else {
    put(out, static_cast<std::uint32_t>(f.width), 4);
    put(out, static_cast<std::uint32_t>(f.height), 4);
    put(out, static_cast<std::uint32_t>(f.planes), 2);
    put(out, static_cast<std::uint32_t>(f.bit_count), 2);
    put(out, f.compression, 4);
    put(out, 0, 4);  // image size
    put(out, static_cast<std::uint32_t>(f.x_pixels_per_metre), 4);
    put(out, static_cast<std::uint32_t>(f.y_pixels_per_metre), 4);
    put(out, f.colors_used, 4);
    put(out, 0, 4);  // important colours
    // Info headers longer than 40 bytes are zero-filled past the fields written above.
    for (int i = 40; i < f.header_size; ++i)
      out.push_back(0);
  }
  for (const auto& entry : f.palette) {
    out.insert(out.end(), entry.begin(), entry.end());
    if (!core)
      out.push_back(0);
  }
  for (int i = 0; i < f.gap; ++i)
    out.push_back(0xEE);
  out.insert(out.end(), f.pixels.begin(), f.pixels.end());
  return out;
}

Bytes bmp24_from_rgb(int width, int height, const Bytes& rgb)
{
  BmpFixture f;
  f.width = width;
  f.height = height;
  const int row_bytes = stored_row_bytes(width, 24);
  // Rows are written bottom row first, to match the positive height. Each pixel is stored blue
  // first.
  for (int row = height - 1; row >= 0; --row) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* pixel = &rgb[(static_cast<std::size_t>(row) * width + x) * 3];
      f.pixels.push_back(pixel[2]);
      f.pixels.push_back(pixel[1]);
      f.pixels.push_back(pixel[0]);
    }
    for (int i = width * 3; i < row_bytes; ++i)
      f.pixels.push_back(0);
  }
  return build_bmp(f);
}

ParsedBmp parse_bmp24(const Bytes& bytes)
{
  ParsedBmp bmp;
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
    return bmp;
  bmp.file_size = read_u32(bytes, 2);
  bmp.pixel_offset = read_u32(bytes, 10);
  bmp.width = static_cast<std::int32_t>(read_u32(bytes, 18));
  std::int32_t height = static_cast<std::int32_t>(read_u32(bytes, 22));
  bmp.bit_count = bytes[28] | (bytes[29] << 8);
  bmp.x_pixels_per_metre = static_cast<std::int32_t>(read_u32(bytes, 38));
  bmp.y_pixels_per_metre = static_cast<std::int32_t>(read_u32(bytes, 42));
  if (bmp.bit_count != 24 || bmp.width <= 0 || height == 0)
    return bmp;
  bmp.height = std::abs(height);
  const std::size_t row_bytes = static_cast<std::size_t>(stored_row_bytes(bmp.width, 24));
  // A file too short for every padded row returns with ok still false.
  if (bytes.size() < bmp.pixel_offset + row_bytes * bmp.height)
    return bmp;
  bmp.rgb.resize(static_cast<std::size_t>(bmp.width) * bmp.height * 3);
  for (int row = 0; row < bmp.height; ++row) {
    // A positive height means rows are stored bottom-up, and a negative one means top-down.
    const int stored = height > 0 ? bmp.height - 1 - row : row;
    const unsigned char* in = &bytes[bmp.pixel_offset + row_bytes * stored];
    for (int x = 0; x < bmp.width; ++x) {
      unsigned char* out = &bmp.rgb[(static_cast<std::size_t>(row) * bmp.width + x) * 3];
      out[0] = in[x * 3 + 2];
      out[1] = in[x * 3 + 1];
      out[2] = in[x * 3];
    }
  }
  bmp.ok = true;
  return bmp;
}
